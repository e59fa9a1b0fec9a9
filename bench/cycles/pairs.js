// Doubly linked pairs, made and dropped: every pair is a reference cycle.
let sum = 0;
for (let i = 0; i < 2000000; i++) {
  const a = { value: i, next: null, prev: null };
  const b = { value: i + 1, next: null, prev: a };
  a.next = b;
  sum += a.next.prev.value & 7;
}
console.log('pairs', sum);
