function Animal(name) { this.name = name; }
Animal.prototype.speak = function () { return this.name + ' makes a sound'; };
function Dog(name) { Animal.call(this, name); this.kind = 'dog'; }
Dog.prototype = Object.create(Animal.prototype);
Dog.prototype.constructor = Dog;
Dog.prototype.speak = function () { return Animal.prototype.speak.call(this) + ' (woof)'; };
var d = new Dog('Rex');
console.log(d.speak());
console.log(d instanceof Dog, d instanceof Animal, typeof Dog);
Object.defineProperty(Dog.prototype, 'upper', { get: function () { return this.name.toUpperCase(); } });
console.log(d.upper);
var counter = { n: 0, inc: function () { this.n++; return this; } };
counter.inc().inc();
console.log(counter.n);
var p = { x: 1, toString: function () { return 'P(' + this.x + ')'; } };
console.log('point: ' + p);
var e = new TypeError('bad input');
console.log(e instanceof Error, e.name, e.message, String(e));
var keys = [];
for (var k in d) keys.push(k);
console.log(keys.join(','));
