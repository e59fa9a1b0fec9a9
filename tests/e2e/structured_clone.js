// structuredClone: deep copies with shared and cyclic parts kept, the built-in kinds copied as what they are,
// and DataCloneError for what cannot be copied.
class Point { constructor(x) { this.x = x; } get len() { return 1; } }
const src = { n: 1, s: 'str', b: true, u: undefined, nul: null, neg: -0, nan: NaN, arr: [1, , 3], d: new Date(86400000), re: /ab+c/gi,
  m: new Map([[{ k: 1 }, new Set([1, 2])]]), set: new Set(['a']), nested: { deep: { deeper: [1, { x: 2 }] } }, p: new Point(3),
  buf: new Uint8Array([1, 2, 3]), ab: new ArrayBuffer(4), dv: new DataView(new ArrayBuffer(2)), wrap: [Object(5), Object('s'), Object(false)],
  err: new RangeError('bad'), errc: new Error('with cause', { cause: 'why' }) };
src.self = src; src.arr.push(src.nested);
const c = structuredClone(src);
console.log(c.n, c.s, c.b, 'u' in c, c.u, c.nul, Object.is(c.neg, -0), c.nan, c.arr.length, 1 in c.arr, c.arr[3] === c.nested);
console.log(c.self === c, c !== src, c.nested !== src.nested, c.d instanceof Date, c.d.getTime(), c.re.source, c.re.flags, c.re.lastIndex);
console.log(c.m, c.set, c.p, c.p instanceof Point, c.buf, c.buf !== src.buf, c.ab.byteLength, c.dv.byteLength, c.wrap, typeof c.wrap[0]);
console.log(c.err instanceof RangeError, c.err.message, c.err.name, c.errc.cause, Object.keys(c.err));
console.log(structuredClone(5), structuredClone('x'), structuredClone(null), structuredClone(undefined), structuredClone([1, [2]]));
for (const bad of [Symbol('s'), new WeakMap(), Promise.resolve()]) {
  try { structuredClone(bad); console.log('cloned?'); } catch (e) { console.log(e.name, e.message, e.code); }
}
for (const fn of [() => 1, { f() {} }]) {
  try { structuredClone(fn); } catch (e) { console.log(e.name, e.code, e.message.endsWith(' could not be cloned.')); }
}
try { structuredClone(); } catch (e) { console.log(e.name); }
