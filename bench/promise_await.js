// 100,000 awaited resolutions: an async function awaiting another async function's result in a loop, plus
// a promise chain of the same length.
async function step(i) {
  return i % 7;
}

async function main() {
  let sum = 0;
  for (let i = 0; i < 100000; i++) sum += await step(i);
  let p = Promise.resolve(0);
  for (let i = 0; i < 100000; i++) p = p.then((v) => v + (i % 3));
  sum += await p;
  console.log(sum);
}

main();
