// Classes: constructors, methods, inheritance and super calls, getters and
// setters, static methods and fields, and errors derived from Error.
class Shape {
  constructor(name) { this.name = name; Shape.count++; }
  area() { return 0; }
  describe() { return this.name + ' with area ' + this.area().toFixed(2); }
  get label() { return '<' + this.name + '>'; }
  set label(v) { this.name = v.slice(1, -1); }
  static compare(a, b) { return a.area() - b.area(); }
}
Shape.count = 0;
class Circle extends Shape {
  constructor(r) { super('circle'); this.r = r; }
  area() { return Math.PI * this.r * this.r; }
}
class Square extends Shape {
  constructor(side) { super('square'); this.side = side; }
  area() { return this.side * this.side; }
  describe() { return 'a ' + super.describe(); }
  static unit() { return new Square(1); }
}
const shapes = [new Circle(1), new Square(3), Square.unit(), new Circle(0.5)];
console.log('describe:', shapes.map(s => s.describe()));
console.log('sorted:', shapes.slice().sort(Shape.compare).map(s => s.name + ':' + s.area().toFixed(1)));
console.log('instanceof:', shapes[0] instanceof Circle, shapes[0] instanceof Shape, shapes[1] instanceof Circle);
const sq = shapes[1];
sq.label = '<box>';
console.log('accessors:', sq.label, sq.name, Shape.count);
console.log('printed:', shapes[0], Object.getPrototypeOf(sq) === Square.prototype);

class Counter {
  constructor() { this.n = 0; this.step = () => { this.n += 1; return this; }; }
  run(times) { for (let i = 0; i < times; i++) this.step(); return this.n; }
}
console.log('arrow fields keep this:', new Counter().run(4));

class Stack {
  constructor() { this.items = []; }
  push(...xs) { xs.forEach(x => this.items.push(x)); return this; }
  get size() { return this.items.length; }
  static of(...xs) { return new Stack().push(...xs); }
}
console.log('rest in methods:', Stack.of(1, 2, 3).size, Stack.of().size);

class ValidationError extends Error {
  constructor(field, message) {
    super(message);
    this.name = 'ValidationError';
    this.field = field;
  }
}
function validate(user) {
  if (!user.name) throw new ValidationError('name', 'name is required');
  return 'ok';
}
try {
  validate({});
} catch (e) {
  console.log('custom error:', e.name, e.field, e.message, e instanceof Error);
}
console.log('no error:', validate({ name: 'x' }));

const Mixin = Base => class extends Base { hello() { return 'hello from ' + this.name; } };
class Named { constructor() { this.name = 'named'; } }
class Both extends Mixin(Named) {}
console.log('class expressions:', new Both().hello());

// A class with its own Symbol.hasInstance decides what instanceof says of it, as do classes extending it.
class Even { static [Symbol.hasInstance](n) { return n % 2 === 0; } }
class Four extends Even {}
console.log(2 instanceof Even, 3 instanceof Even, 8 instanceof Four, [] instanceof Array, new Four() instanceof Even);
function F() {} Object.defineProperty(F, Symbol.hasInstance, { value: () => true });
console.log(1 instanceof F, F[Symbol.hasInstance] !== Function.prototype[Symbol.hasInstance]);
const bad = { [Symbol.hasInstance]: 1 };
try { ({}) instanceof bad; } catch (e) { console.log(e.constructor.name); }
class Thrower { static [Symbol.hasInstance]() { throw new Error('nope'); } }
try { ({}) instanceof Thrower; } catch (e) { console.log(e.message); }
