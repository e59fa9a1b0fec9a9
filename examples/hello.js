// A small program for `make demo`: compiled by zelm to a native executable.

function fib(n) {
  let a = 0;
  let b = 1;
  for (let i = 0; i < n; i++) {
    const t = a + b;
    a = b;
    b = t;
  }
  return a;
}

const text = 'the quick brown fox jumps over the lazy dog the end';
const counts = {};
const words = text.split(' ');
for (let i = 0; i < words.length; i++) {
  const w = words[i];
  counts[w] = (counts[w] || 0) + 1;
}

console.log('Hello from a native executable built by zelm!');
console.log('fib(50) =', fib(50));
console.log('squares:', [1, 2, 3, 4, 5].map(x => x * x));
console.log('word counts:', counts);
console.log(JSON.stringify({ compiled: true, language: 'JavaScript', target: 'native' }, null, 2));
