// Callbacks that capture nothing: they use their parameters and the program's top-level names.
const factor = 3;
const log = [];
function record(entry) {
  log.push(entry);
}
function apply(fn, value) {
  return fn(value);
}
function compose(f, g, x) {
  return f(g(x));
}
function double(x) {
  return x * 2;
}
const inc = function (x) { return x + 1; };
const square = x => x * x;
console.log('apply:', apply(double, 5), apply(inc, 5), apply(square, 5), apply(x => x * factor, 5));
console.log('compose:', compose(double, inc, 3), compose(inc, double, 3), compose(square, square, 2));
const nums = [4, 1, 3, 2];
console.log('map named:', nums.map(double), nums.map(square));
nums.forEach(n => record('saw ' + n));
console.log('side effects:', log);
const byLength = ['ccc', 'a', 'bb'].sort((x, y) => x.length - y.length);
console.log('sort by length:', byLength);
const table = { add: (a, b) => a + b, sub: (a, b) => a - b, mul: (a, b) => a * b };
console.log('table:', table.add(6, 3), table.sub(6, 3), table.mul(6, 3), table['add'](1, 1));
const ops = ['add', 'sub', 'mul'];
console.log('dispatch:', ops.map(op => table[op](10, 2)));
function times(n, fn) {
  for (let i = 0; i < n; i++) fn(i);
}
times(3, i => record('tick ' + i));
console.log('times:', log.slice(4));
const adders = [1, 2, 3].map(x => x + factor);
console.log('uses top-level:', adders);
console.log('reduce fn:', [1, 2, 3, 4].reduce((acc, x) => acc * x, 1));
console.log('callback result:', [3, 1, 2].map(x => ({ v: x, sq: square(x) })));
console.log('typeof:', typeof double, typeof inc, typeof square, typeof table.add);
function returnsFn() {
  return function (a) { return 'got ' + a; };
}
console.log('returned fn:', returnsFn()('x'));
