// Functions read the parameters they never assign straight from their caller's arguments. Each case
// here drops every other reference to an argument while the callee still reads it: the caller's
// variable reassigned, a temporary argument, and runtime callers whose arguments live in an element,
// an entry, a record or a property that the callee overwrites.

function fresh(tag) { return { x: 'value of ' + tag, list: [tag, tag + '!'] }; }

// The caller's variable is reassigned while the callee runs.
var held = fresh('module variable');
function replaceHeld() { held = fresh('replacement'); }
function readAfter(a) { replaceHeld(); return a.x + ' / ' + a.list.join(','); }
console.log(readAfter(held));

function Box(tag) { this.tag = tag; }
Box.prototype.swap = function (a) { this.owner.value = null; return this.tag + ': ' + a.x; };
var box = new Box('method');
box.owner = { value: fresh('property') };
console.log(box.swap(box.owner.value));

function outer() {
  var local = fresh('captured local');
  function clear() { local = null; }
  function read(a) { clear(); return a.x; }
  return read(local) + ' | ' + read.call(null, fresh('temporary of call'));
}
console.log(outer());

// Temporaries, and arguments passed through call, apply and bind.
console.log(readAfter(fresh('temporary')));
var applied = [fresh('applied')];
console.log(readAfter.apply(null, applied), (function (a) { applied.length = 0; return a.x; }).apply(null, applied));
var bound = function (a, b) { bound = null; return a.x + ' + ' + b.x; }.bind(null, fresh('bound argument'));
console.log(bound(fresh('call argument')));

// Runtime callers: array callbacks, sort, maps and sets, JSON revivers, setters, string replacement.
var arr = [fresh('element 0'), fresh('element 1')];
arr.forEach(function (e, i) { arr[i] = null; console.log('forEach', i, e.x); });
var mapped = [fresh('mapped')];
console.log(mapped.map(function (e) { mapped.length = 0; return e.x; }));
var reduced = [fresh('acc'), fresh('next')];
console.log(reduced.reduce(function (acc, e) { reduced.length = 0; return acc.x + ' then ' + e.x; }));
var sorted = [fresh('b'), fresh('a'), fresh('c')];
sorted.sort(function (p, q) { var r = p.x < q.x ? -1 : p.x > q.x ? 1 : 0; sorted[0] = sorted[1] = sorted[2] = null; return r; });
console.log('sorted', sorted.map(function (e) { return e && e.x; }));
var map = new Map([['k', fresh('map value')]]);
map.forEach(function (v, k, m) { m.delete(k); if (k === 'k') m.set('other', fresh('added')); console.log('map', k, v.x); });
var set = new Set([fresh('set value')]);
set.forEach(function (v) { set.clear(); console.log('set', v.x); });
console.log(JSON.parse('{"a":{"b":"json value"},"c":1}', function (k, v) {
  if (k === 'a') { delete this.a; return v.b; }
  return v;
}));
var target = { set value(v) { this.last = null; console.log('setter', v.x); } };
target.value = fresh('assigned');
console.log('a-b'.replace(/(\w)-(\w)/, function (m, p1, p2) { return p2 + '-' + p1 + ' (' + m + ')'; }));

// A parameter the function assigns keeps a value of its own.
function reassigns(a, b) {
  a = fresh('reassigned');
  for (b in { key: 1 }) {}
  return a.x + ' ' + b;
}
console.log(reassigns(fresh('first'), 'second'));
function destructures(a, b) { [a, b] = [b, a]; return a + b; }
console.log(destructures('x', 'y'));
function shadows(a) { function a() { return 'declared'; } return typeof a; }
console.log(shadows(1));
function counts(n) { n++; return n; }
console.log(counts(41));
function readsArgs(a) { return a + ' ' + arguments.length + ' ' + arguments[1]; }
console.log(readsArgs('kept', 'extra'));
function captured(a) { var get = function () { return a; }; a = 'later'; return get(); }
console.log(captured('first'));

// Promise jobs and timers pass their values on later.
var pending = fresh('resolved');
Promise.resolve(pending).then(function (v) { pending = null; console.log('then', v.x); });
pending = null;
var timerArg = fresh('timer argument');
var timer = setTimeout(function (a) { clearTimeout(timer); timerArg = null; console.log('timeout', a.x); }, 0, timerArg);
timerArg = null;
