// Bitwise operators with 32-bit integer semantics.
console.log('and/or/xor:', 12 & 10, 12 | 10, 12 ^ 10, ~12, ~-1, ~0);
console.log('shifts:', 1 << 4, 1 << 31, 1 << 32, 1 << 40, -16 >> 2, -16 >>> 2, 255 >>> 4);
console.log('big:', 0xffffffff | 0, 0xffffffff >>> 0, 4294967296 | 0, 2147483648 | 0, -1 >>> 0);
console.log('fractions:', 5.9 | 0, -5.9 | 0, ~~7.8, 1e10 | 0, NaN | 0, Infinity | 0);
console.log('strings:', '12' & 10, '3' << 2, 'x' | 0);
let flags = 0;
const READ = 1;
const WRITE = 2;
const EXEC = 4;
flags |= READ;
flags |= EXEC;
console.log('flags:', flags, (flags & WRITE) !== 0, (flags & EXEC) !== 0);
flags &= ~READ;
flags ^= WRITE;
console.log('flags2:', flags);
let x = 1;
x <<= 10;
x >>= 3;
let y = -1;
y >>>= 28;
console.log('assign ops:', x, y);
function popcount(n) {
  let c = 0;
  while (n !== 0) {
    c += n & 1;
    n >>>= 1;
  }
  return c;
}
console.log('popcount:', popcount(0), popcount(255), popcount(-1), popcount(0x12345678));
let h = 0;
const text = 'hash me please';
for (let i = 0; i < text.length; i++) {
  h = (h * 31 + text.charCodeAt(i)) | 0;
}
console.log('string hash:', h, h >>> 0, (h >>> 0).toString(16));
let seed = 12345;
const rolls = [];
for (let i = 0; i < 5; i++) {
  seed = (seed * 1103515245 + 12345) & 0x7fffffff;
  rolls.push(seed % 100);
}
console.log('lcg:', rolls);
console.log('hex:', (0xdeadbeef >>> 0).toString(16), (0xdeadbeef | 0).toString(16), (-255).toString(16));
// The edges of ToInt32 and tests of a result, from values the compiler cannot see.
const edges = [NaN, -Infinity, -0, -1.5, 2147483647, 2147483648, -2147483648, -2147483649, 4294967301, 1e20, -1e20,
  '12', { valueOf() { return 6; } }, null, undefined, true];
for (const e of edges) {
  console.log('edge', String(e), e | 0, e & 4, e >> 1, e >>> 0, e << 3, e ^ -1, (e & 4) != 0, (e & 1) === 0,
    (e >>> 0) === 4294967295, (e | 0) ? 'truthy' : 'falsy');
}
// A variable against a constant outside the 32-bit range: the constant is converted with ToInt32 as
// well (the byte swap of MD5 masks with 0xff00ff00).
function masks(v) {
  return [v & 0xff00ff00, v | 0x80000000, v ^ 0xffffffff, v & 4294967296, v | 1e20, v & -2147483649,
    v << 0x100000001, v >>> 0xffffffe1, v & Infinity, v | NaN, 0xdeadbeef & v, (v & 0x00ff00ff) | (v & 0xff00ff00)];
}
console.log('masks:', masks(0x78800000).join(' '), masks(-1).join(' '), masks(12345).join(' '));
function swap32(w) { return (((w << 8) | (w >>> 24)) & 0x00ff00ff) | (((w << 24) | (w >>> 8)) & 0xff00ff00); }
console.log('swap32:', swap32(0x78800000), swap32(0x12345678), swap32(-2));
