// Closures see and change the variables of their enclosing functions: counters,
// accumulators, callbacks, closures made in loops, nesting three levels deep.
function counter(start) {
  let n = start;
  return () => ++n;
}
const c1 = counter(0), c2 = counter(100);
c1(); c1();
console.log('counters:', c1(), c2(), c1(), c2());

function bank() {
  let balance = 0;
  const log = [];
  return {
    deposit(x) { balance += x; log.push('+' + x); return this; },
    withdraw(x) { balance -= x; log.push('-' + x); return this; },
    report: function () { return balance + ' ' + log.join(','); },
  };
}
const acct = bank();
acct.deposit(50).withdraw(20).deposit(5);
console.log('object of closures:', acct.report(), bank().report());

let sum = 0, count = 0;
[1, 2, 3, 4].forEach(x => { sum += x; count++; });
console.log('forEach accumulates:', sum, count);

function stats(values, factor) {
  let seen = 0;
  const scaled = values.map(v => { seen++; return v * factor; });
  const big = scaled.filter(v => v > factor * 2);
  const total = big.reduce((acc, v) => acc + v + seen, 0);
  let swaps = 0;
  const ordered = values.slice().sort((a, b) => { swaps++; return b - a; });
  return [scaled, big, total, ordered, seen, swaps > 0];
}
console.log('callbacks:', stats([3, 1, 4, 1, 5], 10));

const byLet = [], byVar = [];
for (let i = 0; i < 3; i++) byLet.push(() => i);
for (var j = 0; j < 3; j++) byVar.push(() => j);
for (const k of ['a', 'b']) byLet.push(() => k);
console.log('loops:', byLet.map(f => f()), byVar.map(f => f()));

function level1(a) {
  let trail = 'L1';
  function level2(b) {
    trail += '>L2';
    return function level3(c) {
      trail += '>L3';
      a++;
      return [a, b, c, trail];
    };
  }
  const f = level2('b');
  return [f('c'), f('d'), a, trail];
}
console.log('three levels:', JSON.stringify(level1(1)));

const fib = function fibo(n) { return n < 2 ? n : fibo(n - 1) + fibo(n - 2); };
console.log('named function expression:', fib(15), fib.name);

const memo = (function () {
  const cache = {};
  let misses = 0;
  return function (n) {
    if (!(n in cache)) { misses++; cache[n] = n * n; }
    return [cache[n], misses];
  };
})();
memo(3); memo(3);
console.log('IIFE state:', memo(4), memo(3));

function later() { return typeof hoistedVar + helper(); var hoistedVar = 1; function helper() { return 2; } }
function early() { var out = helper(); function helper() { return 'helper before its text'; } return out; }
console.log('hoisting:', later(), early());

function adders() {
  var fns = [];
  for (var i = 0; i < 3; i++) {
    fns.push((function (n) { return function (x) { return x + n; }; })(i));
  }
  return fns.map(f => f(10));
}
console.log('IIFE per iteration:', adders());

function shadow(x) {
  const inner = () => { let x = 'inner'; return x; };
  const outer = () => x;
  x = 'changed';
  return [inner(), outer()];
}
console.log('shadowing:', shadow('orig'));

function makeQueue() {
  const items = [];
  let id = 0;
  return {
    add: name => items.push({ id: ++id, name }),
    each(fn) { items.forEach(it => fn(it.id, it.name)); },
  };
}
const q = makeQueue();
q.add('x'); q.add('y');
const seen = [];
q.each((id, name) => seen.push(id + name));
console.log('callbacks into closures:', seen);

const kit = require('./modules_lib/closure_kit');
const ka = kit.makeCounter(2), kb = kit.makeCounter(5);
ka.next(); kb.next();
console.log('dependency closures:', ka.next(), kb.next(), kit.created());
ka.reset();
kit.registry.add('x'); kit.registry.add('y');
console.log('dependency state:', ka.next(), kit.registry.all(), kit.merge({ a: 1 }, { b: 2 }));
console.log('dependency hoisting:', kit.describe(), kit.describe(), kit.startedEmpty(), kit.helper());
