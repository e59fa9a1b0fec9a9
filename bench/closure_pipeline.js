// A functional pipeline over a million numbers: map, filter and reduce with
// arrow callbacks that read and update variables of the enclosing function.

function pipeline(n, scale) {
  const values = [];
  for (let i = 0; i < n; i++) values.push(i);
  let kept = 0;
  let dropped = 0;
  const offset = scale * 3;
  const result = values
    .map(x => x * scale + offset)
    .filter(x => {
      const keep = x % 7 !== 3;
      if (keep) kept++;
      else dropped++;
      return keep;
    })
    .map(x => x / 2)
    .reduce((acc, x) => acc + (x > offset ? x - offset : x), 0);
  let checksum = 0;
  values.forEach(x => { checksum = (checksum + x * scale) % 1000003; });
  return [result, kept, dropped, checksum];
}

function makeAdder(k) {
  return x => x + k;
}

let total = 0;
for (let round = 0; round < 5; round++) {
  const r = pipeline(1000000, round + 1);
  total += r[0] % 1000;
  console.log('round', round, r[1], r[2], r[3], r[0]);
}
const adders = [1, 2, 3].map(makeAdder);
console.log('total', total, adders.map(f => f(10)));
