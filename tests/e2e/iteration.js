// Spread, for-of and Array.from over every kind of iterable.
const set = new Set([3, 1, 3, 2, 1]);
const map = new Map([['a', 1], ['b', 2]]);
const text = 'añ😀z';

console.log('spread', [...set], [...'abc'], [...text].length, [...map], [0, ...set, 9]);
console.log('spread map parts', [...map.keys()], [...map.values()], [...map.entries()][1]);
console.log('spread set entries', [...set.entries()][0], [...new Set('hello')].join(''));
console.log('spread args', Math.max(...set), String.fromCharCode(...[104, 105]), [].concat(...[[1], [2, [3]]]));

function collect() {
  const out = [];
  for (const a of arguments) out.push(a);
  return [out, [...arguments].reverse(), Array.from(arguments, (x) => x * 2)];
}
console.log('arguments', collect(1, 2, 3));

const chars = [];
for (const ch of text) chars.push(ch + ':' + ch.codePointAt(0).toString(16));
console.log('for-of string', chars.join(' '));
for (const [k, v] of map) console.log('for-of map', k, v);
for (const v of set) if (v > 1) console.log('for-of set', v);
let n = 0;
for (const v of set) {
  if (++n === 2) break;
  console.log('before break', v);
}

// generators
function* range(from, to, step = 1) {
  for (let i = from; i < to; i += step) yield i;
  return 'done';
}
function* pairs(iterable) {
  let i = 0;
  for (const v of iterable) yield [i++, v];
}
function* delegating() {
  const r = yield* range(0, 2);
  yield r;
  yield* 'xy';
}
console.log('generator spread', [...range(0, 5)], [...range(0, 10, 4)], [...pairs('ab')]);
console.log('generator delegation', [...delegating()]);
const it = range(1, 3);
console.log('generator steps', it.next(), it.next(), it.next(), it.next());
function* talk() {
  const got = yield 'first';
  try {
    yield 'got ' + got;
  } finally {
    console.log('generator cleanup');
  }
}
const t = talk();
console.log('generator next(v)', t.next().value, t.next('hello').value, t.return('early'), t.next());
const thrower = talk();
thrower.next();
try {
  thrower.throw(new Error('into the generator'));
} catch (e) {
  console.log('generator throw', e.message);
}
function* cleanup() {
  try {
    yield 1;
    yield 2;
  } finally {
    console.log('closed by break');
  }
}
for (const v of cleanup()) {
  console.log('cleanup value', v);
  break;
}

// a custom iterable and an iterator object
class Countdown {
  constructor(from) {
    this.from = from;
  }
  [Symbol.iterator]() {
    let n = this.from;
    return {
      next: () => (n > 0 ? { value: n--, done: false } : { value: undefined, done: true }),
      return: () => {
        console.log('countdown closed');
        return { done: true };
      },
    };
  }
}
console.log('custom', [...new Countdown(3)], Array.from(new Countdown(2)), new Set(new Countdown(2)).size);
for (const v of new Countdown(5)) {
  if (v < 4) break;
  console.log('custom for-of', v);
}
const [first, second, ...rest] = new Countdown(5);
console.log('destructure', first, second, rest);
console.log('Map from generator', new Map(pairs(['x', 'y'])));

// Array.from over array-likes and with a mapping function
console.log('Array.from', Array.from({ length: 3, 0: 'a', 2: 'c' }), Array.from({ length: 3 }, (_, i) => i * i));
console.log('Array.from string', Array.from('h😀'), Array.from(map.values(), (v) => v * 10));
const iter = [10, 20][Symbol.iterator]();
console.log('array iterator', iter.next(), iter[Symbol.iterator]() === iter, typeof iter.next);
try {
  [...42];
} catch (e) {
  console.log('not iterable', e.constructor.name);
}
