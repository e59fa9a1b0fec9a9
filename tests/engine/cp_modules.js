// A control-plane script using the built-in modules through require, as a CommonJS main module.
const fs = require('fs');
const path = require('node:path');
const os = require('os');
const EventEmitter = require('events');
const util = require('util');
const crypto = require('crypto');
const assert = require('assert');
const timers = require('timers');

console.log(typeof exports, this === module.exports, require.main === module, module.id);
console.log(__filename === process.argv[1], __dirname === path.dirname(__filename));
console.log(process.argv.slice(2), process.env.ENGINE_TEST_VALUE, typeof process.pid);

// fs and path
const dir = path.join(os.tmpdir(), 'zelm-engine-' + process.pid);
fs.mkdirSync(dir, { recursive: true });
const file = path.join(dir, 'notes.txt');
fs.writeFileSync(file, 'one\ntwo\n');
fs.appendFileSync(file, 'three\n');
console.log(fs.readFileSync(file, 'utf8').split('\n'), fs.existsSync(file), fs.readdirSync(dir));
console.log(fs.statSync(file).size, fs.statSync(dir).isDirectory());
fs.unlinkSync(file);
fs.rmdirSync(dir);
console.log(path.basename('/a/b/c.txt', '.txt'), path.extname('x.tar.gz'), path.join('a', '..', 'b'), path.sep);
try {
  fs.readFileSync(path.join(dir, 'missing'));
} catch (e) {
  console.log(e.code, e.syscall, e instanceof Error);
}

// events: a class of the script extending the runtime's EventEmitter, and the older inherits form
class Bus extends EventEmitter {
  constructor(name) {
    super();
    this.name = name;
  }
  ping(payload) {
    return this.emit('ping', payload);
  }
}
const bus = new Bus('bus');
const sent = { n: 1 };
bus.on('ping', function (msg) {
  msg.n += 1;
  console.log('ping', msg === sent, this === bus, this.name);
});
console.log(bus.ping(sent), sent.n, bus.listenerCount('ping'), bus instanceof Bus, bus instanceof EventEmitter);
function Old() {
  EventEmitter.call(this);
  this.kind = 'old';
}
util.inherits(Old, EventEmitter);
Old.prototype.fire = function () {
  this.emit('fired', this.kind);
};
const old = new Old();
old.once('fired', (kind) => console.log('fired', kind));
old.fire();
old.fire();

// util, crypto, assert, Buffer
console.log(util.format('%s=%d %j', 'n', 42, { k: [1] }), util.inspect({ a: { b: { c: {} } } }, { depth: 0 }));
console.log(util.types.isDate(new Date(0)), util.isDeepStrictEqual({ a: [1] }, { a: [1] }));
console.log(crypto.createHash('sha256').update('abc').digest('hex'));
try {
  assert.deepStrictEqual({ a: 1 }, { a: 2 });
} catch (e) {
  console.log(e.name, e.code);
}
const buf = Buffer.from('héllo');
console.log(buf, buf.length, buf.toString('base64'), buf[1], Buffer.concat([buf, Buffer.from('!')]).toString());
console.log(Buffer.from(new Uint8Array([1, 2, 3])), require('buffer').Buffer === Buffer);

// require forms
console.log(typeof timers.setTimeout, require('console') === console, require('fs') === fs);
try {
  require('left-pad');
} catch (e) {
  console.log(e.code, e.message.split('\n')[0]);
}

process.exitCode = 3;
