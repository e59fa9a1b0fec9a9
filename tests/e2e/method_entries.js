// Method calls of plain functions stored under a name: the function found at the call is the one run,
// with its own `this` and its arguments, however it was stored and however many arguments it gets.

function Shape(kind) { this.kind = kind; }
Shape.prototype.area = function () { return 0; };
Shape.prototype.describe = function (prefix, suffix) {
  return (prefix === undefined ? '<none>' : prefix) + ' ' + this.kind + ' ' + this.area() + (suffix || '');
};
function Square(s) { this.kind = 'square'; this.s = s; }
Square.prototype = Object.create(Shape.prototype);
Square.prototype.area = function () { return this.s * this.s; };
function Circle(r) { this.kind = 'circle'; this.r = r; }
Circle.prototype = Object.create(Shape.prototype);
Circle.prototype.area = function (digits) { return +(Math.PI * this.r * this.r).toFixed(digits === undefined ? 2 : digits); };
var Lit = { kind: 'literal', area: function () { return -1; }, describe() { return 'literal ' + this.area(); } };

// Receivers of several kinds and shapes take turns at one call site.
var shapes = [new Shape('blob'), new Square(3), new Circle(1), Lit, new Square(2)];
shapes[4].extra = true; // another shape, the same prototype
for (var i = 0; i < shapes.length; i++) console.log(shapes[i].describe('#' + i), shapes[i].area(4));

// Too few and too many arguments; defaults.
console.log(shapes[1].describe());
console.log(shapes[1].describe('a', '!', 'ignored', 42));
var Defaults = { f: function (a, b = a * 2) { return [a, b]; } };
console.log(Defaults.f(1), Defaults.f(1, undefined), Defaults.f(1, null), Defaults.f());

// A method replaced between calls, on the prototype and on one object.
var sq = new Square(5);
for (var k = 0; k < 3; k++) {
  console.log('replaced', k, sq.area());
  if (k === 0) Square.prototype.area = function () { return 'new area ' + this.s; };
  if (k === 1) sq.area = function () { return 'own area'; };
}
Square.prototype.area = function () { return this.s * this.s; };

// An accessor of the same name, a non-function, a missing method.
var acc = { get area() { return function () { return 'from getter'; }; } };
console.log(acc.area());
try { ({ area: 5 }).area(); } catch (e) { console.log(e.constructor.name, e.message); }
try { ({}).area(); } catch (e) { console.log(e.constructor.name, e.message); }

// `this` when the function is taken off the object, called on a primitive, or called by call/apply.
var Sloppy = { who: function () { return this === undefined ? 'undefined' : this === globalThis ? 'global' : typeof this; } };
var Strict = { who: function () { 'use strict'; return this === undefined ? 'undefined' : typeof this; } };
var looseWho = Sloppy.who, strictWho = Strict.who;
console.log(Sloppy.who(), looseWho(), Strict.who(), strictWho());
String.prototype.shout = function () { return this.toUpperCase() + '!'; };
Number.prototype.twice = function () { 'use strict'; return typeof this + ' ' + this * 2; };
console.log('hey'.shout(), (21).twice(), Strict.who.call(7), Strict.who.apply(null), Sloppy.who.call(null));

// Thrown from inside, caught outside; `this` of the caller afterwards.
var Thrower = {
  name: 'thrower',
  boom: function (n) { if (n > 2) throw new Error('boom at ' + n); return this.boom(n + 1); },
  run: function () { try { this.boom(0); } catch (e) { return this.name + ' caught ' + e.message; } },
};
console.log(Thrower.run());

// Deep recursion through a method ends in a RangeError, which can be caught.
var Deep = { down: function (n) { return n === 0 ? 0 : 1 + this.down(n - 1); } };
console.log(Deep.down(1000));
try { Deep.down(1e7); } catch (e) { console.log(e instanceof RangeError, e.message); }

// Used as a constructor; the method's own prototype.
var Maker = { Point: function (x, y) { this.x = x; this.y = y; } };
Maker.Point.prototype.norm = function () { return Math.sqrt(this.x * this.x + this.y * this.y); };
var p = new Maker.Point(3, 4);
console.log(p.norm(), p instanceof Maker.Point);

// Many classes with one method name: more than a call site tries one by one.
var many = [];
for (var c = 0; c < 12; c++) many.push({ tag: c });
var methods = [
  function () { return 'a' + this.tag; }, function () { return 'b' + this.tag; }, function () { return 'c' + this.tag; },
  function () { return 'd' + this.tag; }, function () { return 'e' + this.tag; }, function () { return 'f' + this.tag; },
];
var P0 = { step: methods[0] }, P1 = { step: function () { return 'one' + this.tag; } }, P2 = { step: function () { return 'two' + this.tag; } };
var P3 = { step: function () { return 'three'; } }, P4 = { step: function () { return 'four'; } }, P5 = { step: function () { return 'five'; } };
var P6 = { step: function () { return 'six'; } }, P7 = { step: function () { return 'seven'; } }, P8 = { step: function () { return 'eight'; } };
var protos = [P0, P1, P2, P3, P4, P5, P6, P7, P8];
var out = [];
for (var m = 0; m < many.length; m++) { Object.setPrototypeOf(many[m], protos[m % protos.length]); out.push(many[m].step()); }
console.log(out.join(' '));
