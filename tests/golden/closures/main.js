// Closures, hoisting, arguments and undeclared names after the transform.
function counter(start) {
  let n = start;
  return () => ++n;
}
function sum(...xs) {
  let total = 0;
  xs.forEach(x => { total += x; });
  return total;
}
function pair(a, b) { return [a, b]; }
const fns = [];
for (let i = 0; i < 2; i++) fns.push(() => i);
for (var j = 0; j < 2; j++) { var last = j; }
const fact = function f(k) { return k < 2 ? 1 : k * f(k - 1); };
class Box {
  constructor(v) { this.v = v; }
  get() { return helper(this.v); function helper(x) { return x + offset; } }
}
var offset = 1;
if (typeof window === 'undefined') shared = counter(1)();
console.log(sum(1, 2), pair(1), pair(1, 2, 3), [pair].length, fns.map(g => g()), last, fact(4), new Box(2).get(), shared);
