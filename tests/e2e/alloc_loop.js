// Allocates many short-lived objects, arrays and strings in loops.
let total = 0;
let lastKey = '';
for (let i = 0; i < 200000; i++) {
  const o = { id: i, name: 'obj' + i, list: [i, i + 1, i + 2] };
  total += o.list[2] - o.id;
  lastKey = o.name;
}
console.log('objects:', total, lastKey);
let keep = [];
for (let round = 0; round < 50; round++) {
  keep = [];
  for (let i = 0; i < 2000; i++) keep.push({ round: round, value: i * 2 });
}
console.log('arrays:', keep.length, keep[1999].value, keep[0].round);
let s = 0;
for (let i = 0; i < 100000; i++) {
  const str = 'value-' + i + '-' + (i % 7);
  s += str.length;
}
console.log('strings:', s);
const map = new Map();
for (let i = 0; i < 50000; i++) map.set('k' + (i % 1000), i);
console.log('map:', map.size, map.get('k999'));
function makeTree(depth) {
  if (depth === 0) return { left: null, right: null };
  return { left: makeTree(depth - 1), right: makeTree(depth - 1) };
}
function countNodes(t) {
  if (t.left === null) return 1;
  return 1 + countNodes(t.left) + countNodes(t.right);
}
let nodes = 0;
for (let i = 0; i < 20; i++) nodes += countNodes(makeTree(12));
console.log('trees:', nodes);
