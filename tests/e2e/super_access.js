// Property reads and stores through super: a getter or setter of the parent runs with the instance as
// `this`, and a plain store lands on the instance, not on the parent's prototype.
class Base {
  constructor() { this._v = 1; this.data = 'own'; }
  get v() { return this._v; }
  set v(x) { this._v = x * 2; }
  greet(n) { return 'hi ' + n + ' from ' + this.constructor.name; }
  static kind() { return 'base'; }
}
Base.prototype.shared = 'proto';
class Child extends Base {
  get v() { return super.v + 100; }
  set v(x) { super.v = x + 1; }
  greet(n) { return super.greet(n).toUpperCase(); }
  static kind() { return super.kind() + '/child'; }
  peek() { return [super.shared, super.data, super['greet'] === Base.prototype.greet]; }
  plant() { super.planted = 'on this'; return Object.keys(this).includes('planted') && !('planted' in Base.prototype); }
}
const c = new Child();
c.v = 4;
console.log(c.v, c._v, c.greet('x'), Child.kind(), c.peek(), c.plant());
const proto = { hello() { return 'proto hello'; } };
const lit = { __proto__: proto, hello() { return super.hello() + '!'; } };
console.log(lit.hello());
