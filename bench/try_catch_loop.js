// The cost of a try/catch that never throws, in a hot loop (compare with the same loop unguarded).
function work(i) {
  return (i * 7) % 13;
}

let sum = 0;
for (let i = 0; i < 20000000; i++) {
  try {
    sum += work(i);
  } catch (e) {
    sum = -1;
  }
}
console.log(sum);
