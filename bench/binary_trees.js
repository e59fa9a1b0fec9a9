// binary-trees: allocation of many short-lived trees (Computer Language Benchmarks Game).
function makeTree(depth) {
  if (depth === 0) return { left: null, right: null };
  return { left: makeTree(depth - 1), right: makeTree(depth - 1) };
}

function check(tree) {
  if (tree.left === null) return 1;
  return 1 + check(tree.left) + check(tree.right);
}

const maxDepth = 16;
const stretchDepth = maxDepth + 1;
console.log('stretch tree of depth ' + stretchDepth + '\t check: ' + check(makeTree(stretchDepth)));
const longLived = makeTree(maxDepth);
for (let depth = 4; depth <= maxDepth; depth += 2) {
  const iterations = 1 << (maxDepth - depth + 4);
  let sum = 0;
  for (let i = 0; i < iterations; i++) sum += check(makeTree(depth));
  console.log(iterations + '\t trees of depth ' + depth + '\t check: ' + sum);
}
console.log('long lived tree of depth ' + maxDepth + '\t check: ' + check(longLived));
