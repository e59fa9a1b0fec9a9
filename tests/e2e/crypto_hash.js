// Hashes from the crypto module, hex and base64.
const crypto = require('crypto');
const inputs = ['', 'abc', 'The quick brown fox jumps over the lazy dog', 'h\u00e9llo w\u00f6rld \u20ac'];
const algorithms = ['md5', 'sha1', 'sha256', 'sha512'];
for (let i = 0; i < algorithms.length; i++) {
  for (let j = 0; j < inputs.length; j++) {
    const hex = crypto.createHash(algorithms[i]).update(inputs[j]).digest('hex');
    const b64 = crypto.createHash(algorithms[i]).update(inputs[j]).digest('base64');
    console.log(algorithms[i], JSON.stringify(inputs[j]), hex);
    console.log(algorithms[i], 'base64', b64);
  }
}
const h = crypto.createHash('sha256');
h.update('part one, ');
h.update('part two');
console.log('incremental:', h.digest('hex'));
console.log('same as whole:', crypto.createHash('sha256').update('part one, part two').digest('hex'));
let long = '';
for (let i = 0; i < 1000; i++) long += 'block' + i;
console.log('long sha1:', crypto.createHash('sha1').update(long).digest('hex'));
