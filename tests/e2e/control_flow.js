// switch with fallthrough, labelled loops and other control flow.
function classify(n) {
  let out = '';
  switch (n) {
    case 0:
      out += 'zero ';
    case 1:
      out += 'small ';
      break;
    case 2:
    case 3:
      out += 'few ';
      break;
    case '4':
      out += 'string-four ';
      break;
    default:
      out += 'many ';
    case 10:
      out += 'ten-or-default ';
  }
  return out.trim();
}
for (let i = 0; i <= 5; i++) console.log('classify', i, '=>', classify(i));
console.log('classify', '4', '=>', classify('4'));
console.log('classify', 10, '=>', classify(10));
function sw(x) {
  switch (x) {
    default:
      return 'default-first';
    case 'a':
      return 'got a';
  }
}
console.log('default first:', sw('a'), sw('b'));
let pairs = [];
outer: for (let i = 0; i < 4; i++) {
  for (let j = 0; j < 4; j++) {
    if (j === 2) continue outer;
    if (i === 3) break outer;
    pairs.push(i + '' + j);
  }
}
console.log('labelled:', pairs.join(' '));
let found = null;
search: for (let r = 0; r < 5; r++) {
  for (let c = 0; c < 5; c++) {
    if (r * c === 6) {
      found = [r, c];
      break search;
    }
  }
}
console.log('found:', found);
block: {
  console.log('in block');
  if (found) break block;
  console.log('not printed');
}
let w = 0;
while (true) {
  w++;
  if (w % 2 === 0) continue;
  if (w > 7) break;
}
console.log('while:', w);
let d = 10;
do {
  d -= 3;
} while (d > 0);
console.log('do-while:', d);
let n = 0;
for (;;) {
  if (++n >= 5) break;
}
console.log('for-ever:', n);
const t = 5;
console.log('ternary:', t > 3 ? 'big' : 'small', t > 10 ? 'huge' : t > 4 ? 'medium' : 'tiny');
console.log('logical:', null || 'fallback', 0 || '', 1 && 'second', null && 'never', null ?? 'nullish', 0 ?? 'kept');
let calls = 0;
function bump() { calls++; return true; }
const shortA = false && bump();
const shortB = true || bump();
console.log('short-circuit:', shortA, shortB, calls);
let k = 0;
let evens = 0;
while (k < 20) {
  k++;
  switch (k % 4) {
    case 0:
    case 2:
      evens++;
      continue;
    case 1:
      break;
  }
}
console.log('switch in loop:', evens, k);
