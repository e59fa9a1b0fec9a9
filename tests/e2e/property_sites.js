// Member reads, stores and method calls remember where they found a name the last time; each case here
// changes what the same site must see between two runs of it.

function Counter(n) { this.n = n; }
Counter.prototype.get = function () { return this.n; };
Counter.prototype.bump = function () { this.n = this.n + 1; return this; };

function call(o) { return o.get(); }        // one method call site
function read(o) { return o.n; }            // one member read site
function store(o, v) { o.n = v; }           // one member store site

var c = new Counter(1);
console.log(call(c), read(c));

// The method is replaced on the prototype, then shadowed by an own property, then the own one is deleted.
Counter.prototype.get = function () { return 'replaced ' + this.n; };
console.log(call(c));
c.get = function () { return 'own ' + this.n; };
console.log(call(c));
delete c.get;
console.log(call(c));

// A getter takes the method's place on the prototype; then the prototype itself changes.
Object.defineProperty(Counter.prototype, 'get', { get: function () { return function () { return 'via getter'; }; },
                                                  configurable: true });
console.log(call(c));
Object.setPrototypeOf(c, { get: function () { return 'other prototype'; } });
console.log(call(c));

// The same sites see objects of different shapes, functions, arrays and primitives.
var shapes = [{ n: 1 }, { a: 0, n: 2 }, { a: 0, b: 0, c: 0, d: 0, e: 0, f: 0, g: 0, h: 0, i: 0, n: 3 },
              Object.create({ n: 4 }), new Counter(5), [1, 2], function n() {}, 'str', 6, true];
var seen = [];
for (var i = 0; i < shapes.length; i++) seen.push(String(read(shapes[i])));
console.log(seen.join(' '));
var texts = [];
var values = ['abc', 12.5, [3, 4], { toString: function () { return 'obj'; } }, new Counter(7)];
for (var j = 0; j < values.length; j++) texts.push(values[j].toString());
console.log(texts.join(' | '));
try {
  call(null);
} catch (e) {
  console.log(e instanceof TypeError);
}
try {
  call({ get: 5 });
} catch (e) {
  console.log(e instanceof TypeError);
}

// A deleted own property: the read falls through to the prototype, the store adds it again at the end.
var p = Object.create({ n: 'from prototype' });
p.n = 'own';
p.x = 1;
console.log(read(p));
delete p.n;
console.log(read(p), Object.keys(p).join());
store(p, 'again');
console.log(read(p), Object.keys(p).join());

// Stores at one site: read-only and accessor properties, a frozen object, a setter on the prototype.
var ro = {};
Object.defineProperty(ro, 'n', { value: 'fixed', writable: false, enumerable: true });
var log = [];
var acc = { set n(v) { log.push('set ' + v); }, get n() { return 'got'; } };
var frozen = Object.freeze({ n: 'frozen' });
var child = Object.create({ set n(v) { log.push('proto set ' + v); } });
var plain = { n: 0 };
var targets = [plain, ro, acc, frozen, child, plain];
for (var k = 0; k < targets.length; k++) store(targets[k], k);
console.log(plain.n, ro.n, acc.n, frozen.n, Object.keys(child).length, log.join(', '));

// A method that replaces itself on the prototype while it runs, and a chain of calls returning this.
function Once() {}
Once.prototype.run = function () {
  Once.prototype.run = function () { return 'second'; };
  return 'first';
};
var once = new Once();
var runs = [];
for (var r = 0; r < 3; r++) runs.push(once.run());
console.log(runs.join(' '));
console.log(new Counter(10).bump().bump().n);

// A class hierarchy: the method lives two prototypes up, and a subclass overrides it later.
class Base { name() { return 'base'; } }
class Derived extends Base {}
var d = new Derived();
var names = [];
for (var q = 0; q < 2; q++) names.push(d.name());
Derived.prototype.name = function () { return 'derived'; };
names.push(d.name());
console.log(names.join(' '));

// Strict equality beside a constant or a variable, with a getter that changes the object it reads.
var g = { k: null, get j() { this.k = 'changed'; return 1; } };
var none = null;
var before = g.k === none;
var viaGetter = g.j === 1;
console.log(before, viaGetter, g.k === none, g.k !== 'changed', 'changed' === g.k);

// Direct method entry: `this` comes back after a method throws; a method that names itself; a receiver
// whose own keys cover every key bit, then one of them takes the method's name; receivers of four
// prototypes taking turns at one site.
var thrower = {
  tag: 'thrower',
  fail: function () { throw new Error('from ' + this.tag); },
  check: function () {
    try { this.fail(); } catch (e) { return e.message + ', then ' + this.tag; }
  }
};
console.log(thrower.check());
var selfNamed = { depth: function depth(n) { return n > 0 ? depth.call(this, n - 1) + 1 : this === selfNamed; } };
console.log(selfNamed.depth(3));
function Wide() { for (var w = 0; w < 40; w++) this['k' + w] = w; }
Wide.prototype.sum = function () { return this.k0 + this.k39; };
var wide = new Wide();
var sums = [];
for (var s = 0; s < 2; s++) sums.push(wide.sum());
wide.sum = function () { return 'own sum'; };
sums.push(wide.sum());
console.log(sums.join(' '));
function A() {} A.prototype.who = function () { return 'a'; };
function B() {} B.prototype.who = function () { return 'b'; };
function C() {} C.prototype.who = function () { return 'c'; };
function D() { this.who = function () { return 'd own'; }; }
var ring = [new A(), new B(), new C(), new D()];
var whos = [];
for (var t = 0; t < 12; t++) whos.push(ring[t % 4].who());
console.log(whos.join(''));

// One call site that keeps the places of several prototypes: each step changes one of them while the site
// holds it (replaced, shadowed by an own property, deleted, made a getter, the prototype swapped), then the
// receivers take two turns. Receivers hold 0, 6, 12 and 3 own properties; a fifth prototype, primitives, a
// host object, a closure and a method that replaces itself while it runs join later.
function own(o, n) { for (var i = 0; i < n; i++) o['f' + i] = i; }
function P1() {}
function P2() { own(this, 6); }
function P3() { own(this, 12); }
function P4() { own(this, 3); }
[P1, P2, P3, P4].forEach(function (P, i) { P.prototype.m = function () { return 'p' + (i + 1); }; });
var poly = [new P1(), new P2(), new P3(), new P4()];
function callM(o) { return o.m(); }
var calls = 0;
function P5() {}
P5.prototype.m = function () { return 'closure ' + (++calls); };
function Self() {}
Self.prototype.m = function () {
  Self.prototype.m = function () { return 'self again'; };
  return 'self first';
};
var timer = setTimeout(function () {}, 1000);
var steps = [
  ['warm', function () {}],
  ['replaced', function () { P2.prototype.m = function () { return 'p2 new'; }; }],
  ['own on 0 keys', function () { poly[0].m = function () { return 'own p1'; }; }],
  ['own on 6 keys', function () { poly[1].m = function () { return 'own p2'; }; }],
  ['own on 12 keys', function () { poly[2].m = function () { return 'own p3'; }; }],
  ['own deleted', function () { delete poly[0].m; delete poly[1].m; delete poly[2].m; }],
  ['deleted', function () { delete P3.prototype.m; }],
  ['getter', function () {
    Object.defineProperty(P4.prototype, 'm', { get: function () { return function () { return 'p4 getter'; }; },
                                               configurable: true });
  }],
  ['setPrototypeOf', function () { Object.setPrototypeOf(poly[2], P1.prototype); }],
  ['fifth', function () { poly[3] = new P5(); }],
  ['self', function () { poly[1] = new Self(); }],
  ['primitives', function () {
    String.prototype.m = function () { return 'string ' + this; };
    Number.prototype.m = function () { return 'number ' + this; };
    poly[0] = 'str';
    poly[2] = 7;
  }],
  ['host', function () { timer.m = function () { return 'host own'; }; poly[3] = timer; }],
];
steps.forEach(function (step) {
  step[1]();
  var out = [];
  for (var t = 0; t < 8; t++) {
    try { out.push(callM(poly[t % 4])); } catch (e) { out.push(e.constructor.name); }
  }
  console.log(step[0] + ': ' + out.join(' '));
});
P1.prototype.hasRef = function () { return 'p1 ref'; };
var hosts = [timer, new P1(), timer, new P1()];
var refs = [];
for (var h = 0; h < 4; h++) refs.push(String(hosts[h].hasRef()));
clearTimeout(timer);
console.log(refs.join(' '));

// `length` at one read site: an array as it grows and shrinks, a subclass of Array, a string, an arguments
// object, a function and objects holding their own `length`.
function len(o) { return o.length; }
class List extends Array {}
var grow = [1, 2, 3];
var lens = [len(grow)];
grow.push(4);
lens.push(len(grow));
grow.length = 1;
lens.push(len(grow));
grow[9] = 0;
lens.push(len(grow));
var list = new List();
list.push(1, 2);
lens.push(len(list), len('abcd'), len((function () { return arguments; })(1, 2, 3)), len(function (a, b) {}),
          len({ length: 'own' }), len(Object.create([1, 2])), len(grow));
console.log(lens.join(' '));

// The same object's property changes its flags after its sites learnt it: frozen, then turned into an
// accessor on another object of the same layout.
var learnt = { n: 1, m: 2 };
var twin = { n: 1, m: 2 };
var flagLog = [];
for (var f = 0; f < 3; f++) {
  try { store(learnt, 'v' + f); } catch (e) { flagLog.push(e.constructor.name); }
  flagLog.push(read(learnt));
  if (f === 1) Object.freeze(learnt);
}
Object.defineProperty(twin, 'n', { get: function () { return 'getter'; } });
flagLog.push(read(twin));
console.log(flagLog.join(' '));

// Objects built alike share what the sites learnt of them until one of them changes: a property made
// read-only or an accessor, a key deleted from the middle and added again, a sealed and a frozen twin,
// keys added in another order, and objects and prototypes with very many keys.
function Pt(x, y) { this.x = x; this.y = y; this.n = 0; }
var pts = [new Pt(1, 2), new Pt(3, 4), new Pt(5, 6), new Pt(7, 8)];
Object.defineProperty(pts[1], 'n', { writable: false });
Object.defineProperty(pts[2], 'n', { get: function () { return 'acc'; }, set: function (v) { this.y = v; } });
delete pts[3].x;
pts[3].x = 'back';
var ptLog = [];
for (var round = 0; round < 2; round++) {
  for (var q2 = 0; q2 < pts.length; q2++) {
    store(pts[q2], 'r' + round);
    ptLog.push(read(pts[q2]) + '/' + pts[q2].x + '/' + pts[q2].y);
  }
}
console.log(ptLog.join(' '));
var sealed = Object.seal(new Pt(0, 0)), iced = Object.freeze(new Pt(0, 0)), free = new Pt(0, 0);
[free, sealed, iced, free].forEach(function (o, i) { store(o, 'v' + i); });
console.log(free.n, sealed.n, iced.n, Object.isSealed(sealed), Object.isFrozen(sealed), Object.isFrozen(iced));
var orders = [{ n: 'a', z: 1 }, { z: 1, n: 'b' }, { n: 'c', z: 1 }];
console.log(orders.map(read).join(' '), orders.map(function (o) { store(o, o.z + 1); return o.n; }).join(' '));
function Many(k) { for (var i = 0; i < k; i++) this['p' + i] = i; this.n = 'many ' + k; }
Many.prototype = {};
for (var mi = 0; mi < 200; mi++) Many.prototype['m' + mi] = (function (i) { return function () { return i + this.p0; }; })(mi);
var big = [new Many(10), new Many(300), new Many(10), new Many(300)];
var bigLog = [];
for (var b = 0; b < big.length; b++) {
  bigLog.push(read(big[b]));
  store(big[b], 'set ' + b);
  bigLog.push(read(big[b]), big[b].m199(), big[b].p9);
}
delete big[1].p5;
bigLog.push(read(big[1]), big[1].p5, big[1].m3());
console.log(bigLog.join(' '));

// An object of very many keys, read and stored at one site each while its property turns read-only, then
// an accessor, and a key before it is deleted.
var wideMap = {};
for (var wk = 0; wk < 200; wk++) wideMap['k' + wk] = wk;
wideMap.n = 'start';
var wideLog = [];
for (var wr = 0; wr < 3; wr++) { store(wideMap, 'v' + wr); wideLog.push(read(wideMap)); }
Object.defineProperty(wideMap, 'n', { writable: false });
store(wideMap, 'ignored');
wideLog.push(read(wideMap));
Object.defineProperty(wideMap, 'n', { get: function () { return 'getter'; } });
wideLog.push(read(wideMap));
delete wideMap.k0;
wideLog.push(wideMap.k1, read(wideMap));
console.log(wideLog.join(' '));

// Very many layouts (each object a key of its own): once the program has made more than the runtime keeps
// apart, later objects still read and store through the same sites.
var many = [];
for (var mk = 0; mk < 140000; mk++) { var one = {}; one['key' + mk] = mk; many.push(one); }
function Late(v) { this.first = v; this.n = v * 2; }
var late = [new Late(1), new Late(2), { n: 'plain' }];
var lateLog = [];
for (var lt = 0; lt < late.length; lt++) { lateLog.push(read(late[lt])); store(late[lt], 'set' + lt); lateLog.push(read(late[lt])); }
console.log(many.length, many[139999].key139999, lateLog.join(' '));

// `this` that is not an object: its reads go to the value's own kind.
String.prototype.shout = function () { 'use strict'; return this.toUpperCase() + '!' + this.length; };
Number.prototype.twice = function () { 'use strict'; return this.valueOf() * 2 + (this.extra === undefined ? 0 : 1); };
function kindOfX() { return typeof this.x; }
console.log('primitive this:', 'abc'.shout(), (21).twice(), kindOfX.call('s'), kindOfX.call(undefined), kindOfX.call({ x: 1 }));
