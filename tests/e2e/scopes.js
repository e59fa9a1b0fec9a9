// var has function scope and declarations are hoisted; names that no scope
// declares are properties of the global object (typeof guards, ReferenceError,
// sloppy assignment creating a global).
for (var i = 0; i < 3; i++) { var last = i * 10; }
console.log('var after its loop:', i, last);
if (true) { var fromBlock = 'block'; } else { var neverSet = 1; }
console.log('var from a block:', fromBlock, neverSet);
function caseVars(n) {
  switch (n) {
    case 1: var word = 'one'; break;
    default: var word2 = 'other';
  }
  return [word, word2];
}
console.log('var in cases:', caseVars(1), caseVars(2));
function redeclare() {
  var x = 1;
  { var x = 2; }
  var x;
  for (var k in { a: 1, b: 2 }) { var lastKey = k; }
  return [x, k, lastKey];
}
console.log('redeclared var keeps its value:', redeclare());
function loopKeepsVar() {
  const out = [];
  for (let n = 0; n < 3; n++) { var kept; if (n === 0) kept = 'first'; out.push(kept); }
  return out;
}
console.log('var in a loop body is not reset:', loopKeepsVar());

console.log('function before its text:', early(2));
function early(n) { return n * later(); }
function later() { return 21; }
if (true) {
  console.log('block function before its text:', inBlock());
  function inBlock() { return 'in block'; }
}

console.log('typeof guards:', typeof window, typeof define, typeof document, typeof someUndeclaredName,
  typeof console, typeof Math);
const root = typeof window !== 'undefined' ? window : typeof globalThis !== 'undefined' ? globalThis : {};
(function (global, factory) {
  typeof define === 'function' && define.amd ? define(factory) : (global.tinyLib = factory());
}(root, function () {
  let calls = 0;
  return { ping: () => 'pong ' + ++calls };
}));
console.log('UMD-style guard:', tinyLib.ping(), tinyLib.ping(), typeof tinyLib);

try {
  console.log(notDeclaredAnywhere);
} catch (e) {
  console.log('reading an undeclared name:', e.name, e.message, e instanceof ReferenceError);
}
try {
  undeclaredFunction(1);
} catch (e) {
  console.log('calling an undeclared name:', e.message);
}
createdGlobal = 'made by assignment';
createdCount = 1;
createdCount += 2;
createdCount++;
console.log('sloppy assignment:', createdGlobal, createdCount, globalThis.createdCount, typeof createdGlobal);
function setsGlobal() { anotherGlobal = 'from a function'; }
setsGlobal();
console.log('assigned in a function:', anotherGlobal);
function strictSet() {
  'use strict';
  try { strictlyUndeclared = 1; return 'no error'; } catch (e) { return e.name + ': ' + e.message; }
}
console.log('strict function:', strictSet());
