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
