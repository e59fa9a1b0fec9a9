// String building: concatenation in a loop, then scanning the result.
let s = '';
for (let i = 0; i < 200000; i++) {
  s += String.fromCharCode(97 + (i % 26));
  if (i % 100 === 99) s += '\n';
}
let lines = 0;
let zs = 0;
for (let i = 0; i < s.length; i++) {
  const c = s.charCodeAt(i);
  if (c === 10) lines++;
  else if (c === 122) zs++;
}
let parts = '';
for (let i = 0; i < 100000; i++) parts += 'item' + i + ',';
console.log(s.length, lines, zs, parts.length);
