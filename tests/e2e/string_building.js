// Building strings piece by piece.
let s = '';
for (let i = 0; i < 10; i++) s += i;
console.log('digits:', s);
let csv = '';
const rows = [['name', 'qty'], ['apple', 3], ['pear', 10]];
for (let r = 0; r < rows.length; r++) {
  csv += rows[r].join(',');
  if (r < rows.length - 1) csv += '\n';
}
console.log(csv);
const parts = [];
for (let i = 0; i < 5; i++) parts.push('p' + i);
console.log('join:', parts.join('|'));
let big = '';
for (let i = 0; i < 100000; i++) big += String.fromCharCode(97 + (i % 26));
console.log('big:', big.length, big.slice(0, 30), big.slice(-5));
let count = 0;
for (let i = 0; i < big.length; i++) if (big[i] === 'z') count++;
console.log('z count:', count);
let table = '';
for (let i = 1; i <= 3; i++) {
  let line = '';
  for (let j = 1; j <= 3; j++) line += String(i * j).padStart(4);
  table += line + '\n';
}
process.stdout.write(table);
let nested = '';
for (let i = 0; i < 3; i++) nested = '(' + nested + i + ')';
console.log('nested:', nested);
const words = 'the quick brown fox'.split(' ');
let acronym = '';
for (let i = 0; i < words.length; i++) acronym += words[i][0].toUpperCase();
console.log('acronym:', acronym);
let rev = '';
const src = 'stressed';
for (let i = src.length - 1; i >= 0; i--) rev += src[i];
console.log('reversed:', rev);
let mixed = 'n:' + 1 + ',f:' + 1.5 + ',b:' + true + ',u:' + undefined + ',a:' + [1, 2] + ',o:' + {};
console.log(mixed);
let unicode = '';
for (let i = 0; i < 3; i++) unicode += '\u00e9\u20ac';
console.log('unicode:', unicode, unicode.length);
