// Typed arrays: views sharing one ArrayBuffer, DataView byte order, wrapping and clamping stores,
// out-of-range indexes, the methods, errors, Buffer over an ArrayBuffer, and how they print.
var i;

// ---- several views of one buffer ----
var buf = new ArrayBuffer(8);
var bytes = new Uint8Array(buf);
var halves = new Uint16Array(buf);
var words = new Int32Array(buf, 4, 1);
var tail = new Int8Array(buf, 6);
bytes[0] = 0x34;
bytes[1] = 0x12;
halves[1] = 0xbeef;
words[0] = -2;
console.log('views:', bytes, halves, words, tail);
console.log('shape:', halves.length, halves.byteLength, words.byteOffset, tail.length, tail.buffer === buf, buf.byteLength);
var f64 = new Float64Array(buf);
f64[0] = 1.5;
console.log('float bits:', bytes, f64[0], new Float32Array(buf)[1]);

// ---- DataView: both byte orders, every width ----
var dv = new DataView(new ArrayBuffer(16), 0, 16);
dv.setUint16(0, 0x1234);
dv.setUint16(2, 0x1234, true);
dv.setInt32(4, -123456789);
dv.setUint32(8, 0xdeadbeef, true);
dv.setInt8(12, -1);
dv.setUint8(13, 300);
dv.setInt16(14, -2, true);
console.log('dataview get:', dv.getUint16(0), dv.getUint16(0, true), dv.getUint8(2), dv.getInt32(4), dv.getInt32(4, true));
console.log('dataview u32:', dv.getUint32(8, true).toString(16), dv.getUint32(8).toString(16), dv.getInt8(12), dv.getUint8(12), dv.getUint8(13), dv.getInt16(14, true), dv.getUint16(14));
var fdv = new DataView(new ArrayBuffer(12));
fdv.setFloat64(0, Math.PI);
fdv.setFloat32(8, 0.1, true);
console.log('dataview float:', fdv.getFloat64(0), fdv.getFloat64(0, true), fdv.getFloat32(8, true), new Uint8Array(fdv.buffer, 0, 4));
var part = new DataView(fdv.buffer, 8);
console.log('dataview offset:', part.byteOffset, part.byteLength, part.getFloat32(0, true) === fdv.getFloat32(8, true));

// ---- stores: wrapping, clamping, rounding ----
console.log('wrap:', new Int8Array([127, 128, 255, 256, -129]), new Uint8Array([-1, 256, 257, 3.9, -3.9]));
console.log('wrap wide:', new Int16Array([32768, -32769, 65536]), new Uint16Array([-1, 70000]), new Uint32Array([-1, 4294967296]), new Int32Array([2147483648, 1e10]));
console.log('clamp:', new Uint8ClampedArray([300, -5, 1.5, 2.5, 0.5, 254.5, 255.5, NaN, Infinity]));
console.log('nonnumbers:', new Uint8Array(['7', 'x', true, null, undefined, [5]]), new Float32Array([0.1, 1e40, -0]));
var small = new Uint8Array(3);
small[1] = 513;
small[5] = 9;
small[-1] = 9;
small['1.5'] = 9;
console.log('indexes:', small, small[5], small[-1], small[1.5], small.length, Object.keys(small), 5 in small, 1 in small);

// ---- construction ----
console.log('from length:', new Float64Array(3), new Uint8Array(0), new Int16Array(2.7));
console.log('from array:', new Int16Array([1, -2, 3]), new Uint8Array(new Int16Array([-1, 256])));
console.log('from iterable:', new Uint8Array(new Set([5, 6, 5])), new Float32Array({ length: 2, 0: 1.25, 1: '2' }));
console.log('from/of:', Uint8Array.from([1, 2, 3], function (v, k) { return v * 10 + k; }), Int8Array.of(1, -2, 300), Float64Array.from('123'));
console.log('BYTES_PER_ELEMENT:', Int8Array.BYTES_PER_ELEMENT, Uint16Array.BYTES_PER_ELEMENT, Float32Array.BYTES_PER_ELEMENT, new Float64Array(1).BYTES_PER_ELEMENT);
var errs = [];
var makers = [
  function () { return new Uint8Array(-1); },
  function () { return new ArrayBuffer(-1); },
  function () { return new Uint16Array(new ArrayBuffer(4), 1); },
  function () { return new Uint16Array(new ArrayBuffer(3)); },
  function () { return new Uint8Array(new ArrayBuffer(4), 6); },
  function () { return new Uint8Array(new ArrayBuffer(4), 1, 4); },
  function () { return Uint8Array(2); },
  function () { return new DataView(new ArrayBuffer(2)).getInt32(0); },
  function () { return new DataView([]); },
  function () { return new Uint8Array(2).set([1, 2, 3]); },
  function () { return new Uint8Array(2).set([1], 2); },
];
for (i = 0; i < makers.length; i++) {
  try {
    makers[i]();
    errs.push('no error');
  } catch (e) {
    errs.push(e.name + ': ' + e.message);
  }
}
console.log('errors:', errs);

// ---- methods ----
var a = Uint8Array.from([30, 10, 20]);
console.log('map/filter/reduce:', a.map(function (v) { return v * 9; }), a.filter(function (v) { return v > 10; }), a.reduce(function (s, v) { return s + v; }, 0), a.reduceRight(function (s, v) { return s + ',' + v; }));
console.log('search:', a.indexOf(20), a.lastIndexOf(99), a.includes(10), a.find(function (v) { return v < 25; }), a.findIndex(function (v) { return v === 20; }), a.every(function (v) { return v > 5; }), a.some(function (v) { return v > 25; }));
console.log('join:', a.join('-'), a.join(), String(a), a.toString(), [a] + '');
var order = [];
a.forEach(function (v, k, arr) { order.push(k + ':' + v + ':' + (arr === a)); });
console.log('forEach:', order);
console.log('sort:', new Int32Array([3, -1, 20, 100]).sort(), new Float64Array([2, NaN, -0, 0, -3]).sort(), Uint8Array.from([1, 2, 3]).sort(function (x, z) { return z - x; }));
console.log('reverse/fill:', Uint8Array.from([1, 2, 3]).reverse(), new Uint8Array(5).fill(7, 1, -1), new Float32Array(2).fill(0.5));
var whole = Uint8Array.from([0, 1, 2, 3, 4, 5]);
var mid = whole.subarray(1, 4);
var copy = whole.slice(1, 4);
mid[0] = 99;
copy[1] = 77;
console.log('subarray shares, slice copies:', whole, mid, copy, mid.byteOffset, whole.subarray(-2), whole.slice(-2));
var target = new Uint16Array(5);
target.set([1, 2]);
target.set(new Uint8Array([255, 254]), 3);
console.log('set:', target);
var overlap = Uint8Array.from([1, 2, 3, 4, 5]);
overlap.set(overlap.subarray(0, 3), 2);
console.log('set overlap:', overlap, Uint8Array.from([1, 2, 3, 4]).copyWithin(0, 2), whole.at(-1));
var keys = [];
var it = Int8Array.of(5, 6).entries();
var step;
while (!(step = it.next()).done) keys.push(step.value);
console.log('iterators:', keys, Array.from(Int8Array.of(7, 8)), Array.from(Int8Array.of(7, 8).keys()));
console.log('isView:', ArrayBuffer.isView(a), ArrayBuffer.isView(dv), ArrayBuffer.isView(buf), ArrayBuffer.isView([]));
console.log('instanceof:', a instanceof Uint8Array, a instanceof Int8Array, Object.getPrototypeOf(Int8Array.prototype) === Object.getPrototypeOf(Float64Array.prototype));
console.log('slice buffer:', buf.slice(2, 4), buf.slice(-2).byteLength, Object.prototype.toString.call(a), Object.prototype.toString.call(buf));
console.log('json:', JSON.stringify(Int16Array.of(1, -1)), JSON.stringify({ b: new ArrayBuffer(2) }), Array.isArray(a));

// ---- Buffer over an ArrayBuffer shares its memory ----
var shared = new ArrayBuffer(4);
var sharedBytes = new Uint8Array(shared);
var nodeBuf = Buffer.from(shared, 1, 2);
nodeBuf[0] = 0x41;
sharedBytes[2] = 0x42;
console.log('buffer shares:', nodeBuf, nodeBuf.toString(), sharedBytes, nodeBuf.buffer === shared, nodeBuf.byteOffset);
console.log('buffer is a Uint8Array:', nodeBuf instanceof Uint8Array, Buffer.isBuffer(sharedBytes), Buffer.from(sharedBytes).equals(Buffer.from([0, 65, 66, 0])));
console.log('buffer copies arrays:', Buffer.from(Int16Array.of(1, 300)), Buffer.from('hi').map(function (v) { return v + 1; }).toString());

// ---- printing ----
console.log([new Uint8Array(2)], { t: new Int16Array([1, -1]), f: new Float64Array([0.1, -0]) }, new ArrayBuffer(0));
console.log(new Uint8Array(120));
console.log(new Float64Array([1e21, 1.5e-7, NaN, -Infinity, 123456.789]));
console.log(new ArrayBuffer(60));
console.log(new DataView(new ArrayBuffer(3), 1));
var labelled = new Uint8Array(2);
labelled.label = 'x';
console.log(labelled, require('util').inspect(Int8Array.of(1), { showHidden: true }));
