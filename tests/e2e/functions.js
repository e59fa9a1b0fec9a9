// Compiled functions called with too few and too many arguments, the
// arguments object, default and rest parameters, call/apply/bind, and
// name, length and prototype of functions.
function pair(a, b) { return [a, b]; }
let evaluated = [];
function note(x) { evaluated.push(x); return x; }
console.log('too few:', pair(1), pair());
console.log('too many:', pair(1, 2, note(3), note(4)), evaluated);

function count() { return arguments.length; }
function second() { return arguments[1]; }
function all() { const out = []; for (let i = 0; i < arguments.length; i++) out.push(arguments[i]); return out; }
console.log('arguments:', count(), count(1, 2, 3), second('a', 'b'), all(1, 'two', [3]));
function viaArguments() { return Array.prototype.slice.call(arguments, 1); }
console.log('arguments as array-like:', viaArguments(1, 2, 3), Array.from((function () { return arguments; })(4, 5)));
const arrowUsesOuter = function () { return (() => arguments.length)(); };
console.log('arrow sees the enclosing arguments:', arrowUsesOuter(1, 2));

function withDefaults(a, b = a * 2, c = 'c') { return [a, b, c]; }
console.log('defaults:', withDefaults(1), withDefaults(1, 5), withDefaults(1, undefined, null));
function rest(first, ...others) { return first + ':' + others.length + ':' + others.join('|'); }
console.log('rest:', rest(1), rest(1, 2, 3));
function sum(...xs) { return xs.reduce((s, x) => s + x, 0); }
console.log('rest sum:', sum(), sum(1, 2, 3, 4));
const spreadArgs = [5, 6, 7];
console.log('spread call:', sum(...spreadArgs), Math.max(...spreadArgs));

function greet(greeting, punct) { return greeting + ', ' + this.name + punct; }
const alice = { name: 'Alice' };
console.log('call/apply:', greet.call(alice, 'Hi', '!'), greet.apply(alice, ['Hello', '?']));
const hiBob = greet.bind({ name: 'Bob' }, 'Hey');
console.log('bind:', hiBob('.'), hiBob.name, hiBob.length);
function add(a, b) { return a + b; }
const add10 = add.bind(null, 10);
console.log('bound compiled function:', add10(5), [1, 2].map(add10));
console.log('name/length:', add.name, add.length, rest.length, (function () {}).name);
const named = { plain: function () {}, arrow: () => {}, get size() { return 1; }, set size(v) {} };
const sizeDesc = Object.getOwnPropertyDescriptor(named, 'size');
console.log('inferred names:', named.plain.name, named.arrow.name, sizeDesc.get.name, sizeDesc.set.name);
console.log('as values:', typeof add, [add][0](2, 3), { f: add }.f(4, 5));

function Point(x, y) { this.x = x; this.y = y; }
Point.prototype.dist = function () { return Math.sqrt(this.x * this.x + this.y * this.y); };
Point.origin = function () { return new Point(0, 0); };
const pt = new Point(3, 4);
console.log('prototype:', pt.dist(), pt instanceof Point, Point.prototype.constructor === Point, Point.origin());
console.log('printed:', pt, String(Object.keys(Point.prototype)));

function applyTwice(fn, x) { return fn(fn(x)); }
function inc(x) { return x + 1; }
console.log('passed as values:', applyTwice(inc, 1), applyTwice(x => x * 3, 2), [3, 1, 2].map(inc));

function recurse(n) { return n <= 0 ? 0 : n + recurse(n - 1); }
console.log('recursion:', recurse(100));

// `this` as Node has it in a CommonJS file: the module's first exports object at the top level (also in
// its arrow functions), the global object in a sloppy function called plainly, undefined in strict code;
// a function called plainly from a method does not see the method's receiver.
exports.fromTop = 'top';
const topArrow = () => this;
console.log('top this:', this === module.exports, JSON.stringify(this), topArrow() === exports);
function whoAmI() { return this === undefined ? 'undefined' : this === globalThis ? 'global' : 'other'; }
function strictWho() { 'use strict'; return this === undefined ? 'undefined' : typeof this; }
const sloppyExpr = function () { return this === globalThis; };
const holder = {
  viaMethod() { return [whoAmI(), strictWho(), sloppyExpr()]; },
};
console.log('plain this:', whoAmI(), strictWho(), sloppyExpr(), holder.viaMethod(), whoAmI.call(holder),
  strictWho.call(7), sloppyExpr.call(null));

// An immediately called function expression has its own `this` (the global object in sloppy code,
// undefined in strict code) and `arguments`, whose callee is the function itself.
const iifes = {
  sloppy() { return (function () { return this === globalThis; })(); },
  strict() { 'use strict'; return (function () { 'use strict'; return this; })(); },
  callee() { return [(function () { return arguments.callee.name; })(), arguments.callee === iifes.callee]; },
};
console.log(iifes.sloppy(), iifes.strict(), iifes.callee());
const fact = function (n) { return n <= 1 ? 1 : n * arguments.callee(n - 1); };
function countArgs() { return [arguments.length, typeof arguments.callee, Object.getOwnPropertyNames(arguments)]; }
console.log(fact(6), countArgs(1, 'b'), Object.keys((function () { return arguments; })(1, 2)));

// In sloppy code a primitive `this` is its wrapper object; strict code sees the primitive.
String.prototype.shout = function () { return [typeof this, this instanceof String, this.toUpperCase() + '!', this == 'hey', this === 'hey']; };
Number.prototype.half = function () { return [typeof this, this / 2]; };
function plainThis() { return typeof this; }
console.log('hey'.shout(), (9).half(), plainThis.call(1), plainThis.bind('x')(), strictWho.call(true));
