// spectral-norm: power method on an infinite matrix (Computer Language Benchmarks Game).
function a(i, j) {
  return 1 / (((i + j) * (i + j + 1)) / 2 + i + 1);
}

function multiplyAv(n, v, av) {
  for (let i = 0; i < n; i++) {
    let sum = 0;
    for (let j = 0; j < n; j++) sum += a(i, j) * v[j];
    av[i] = sum;
  }
}

function multiplyAtv(n, v, atv) {
  for (let i = 0; i < n; i++) {
    let sum = 0;
    for (let j = 0; j < n; j++) sum += a(j, i) * v[j];
    atv[i] = sum;
  }
}

function multiplyAtAv(n, v, out, tmp) {
  multiplyAv(n, v, tmp);
  multiplyAtv(n, tmp, out);
}

const n = 1000;
const u = [];
const v = [];
const tmp = [];
for (let i = 0; i < n; i++) {
  u.push(1);
  v.push(0);
  tmp.push(0);
}
for (let i = 0; i < 10; i++) {
  multiplyAtAv(n, u, v, tmp);
  multiplyAtAv(n, v, u, tmp);
}
let vBv = 0;
let vv = 0;
for (let i = 0; i < n; i++) {
  vBv += u[i] * v[i];
  vv += v[i] * v[i];
}
console.log(Math.sqrt(vBv / vv).toFixed(9));
