// Calls lend `this` and the locals of the calling function to the callee instead of counting a
// reference for each. Each case here tries to free a lent (or owned) value while the callee still
// reads it, or makes the call end early by a throw.

function fresh(tag) { return { x: 'value of ' + tag }; }
var holder = {};

function Node(tag) { this.tag = tag; this.item = fresh(tag); }
Node.prototype.read = function (a, b) { return this.tag + ': ' + a.x + (b ? ' & ' + b.x : ''); };
// The receiver came from a property that the method deletes; `this` is lent on to a nested method.
Node.prototype.dropSelf = function () { delete holder.node; holder.other = null; return this.read(this.item); };
// Arguments lent from the caller's parameters reach a method that replaces where they came from.
Node.prototype.pass = function (a, b) { return this.read(a, b); };
Node.prototype.clearHolder = function (a) { holder.node = null; holder.arg = null; return this.tag + ' kept ' + a.x; };

function cases() {
  var node = new Node('local');
  var other = fresh('other');
  // A local passed and then assigned by a later argument: the call sees the old value.
  console.log(node.read(other, other = fresh('assigned later')));
  // The receiver's variable assigned by an argument: `this` is still the old object.
  console.log(node.read((node = new Node('replacement'), other)));
  var keep = node;
  console.log(node.pass(node.item, (node = null, other)), keep.tag);
  holder.node = new Node('held');
  holder.other = fresh('held other');
  console.log(holder.node.dropSelf());
  holder.node = new Node('property');
  holder.arg = fresh('property argument');
  console.log(holder.node.clearHolder(holder.arg));
  // A captured local is reassigned by the callee: it is passed counted.
  var captured = fresh('captured');
  var drop = function () { captured = null; };
  var m = { use: function (a) { drop(); return a.x; } };
  console.log(m.use(captured), captured);
}
cases();

// Default and rest parameters, and `arguments`, with lent and owned arguments.
function Sink() {}
Sink.prototype.take = function (a, b = a, ...rest) {
  holder.value = null;
  return [a.x, b.x, rest.length, rest.length ? rest[0].x : '-', arguments.length, arguments[0].x].join(' ');
};
function defaults() {
  var s = new Sink();
  var a = fresh('a');
  holder.value = fresh('from property');
  console.log(s.take(a));
  holder.value = fresh('from property');
  console.log(s.take(holder.value, a, fresh('rest')));
  holder.value = fresh('from property');
  console.log(new Sink().take(a, undefined, a, holder.value));
}
defaults();

// call, apply and bind with lent values.
function viaCallApplyBind() {
  var a = fresh('call');
  var list = [fresh('apply 0'), fresh('apply 1')];
  var f = function (p, q) { list.length = 0; return this.tag + ' ' + p.x + (q ? ' ' + q.x : ''); };
  var self = { tag: 'self' };
  console.log(f.apply(self, list), f.call(self, a));
  var b = f.bind(self, a);
  console.log(b(fresh('bound')));
}
viaCallApplyBind();

// A callee that throws, and an argument after a lent one that throws: everything made so far goes.
function Thrower() {}
Thrower.prototype.fail = function (a) { throw new Error('failed with ' + a.x); };
Thrower.prototype.never = function () { return 'not called'; };
function throwing() {
  var t = new Thrower();
  var a = fresh('lent');
  try { t.fail(a); } catch (e) { console.log(e.message, a.x); }
  try { t.never(a, fresh('owned'), t.fail(a)); } catch (e) { console.log('later argument:', e.message, a.x); }
  try { new Node(a, t.fail(fresh('during new'))); } catch (e) { console.log('new:', e.message, a.x); }
}
throwing();

// A constructor and a compiled function given a local and extra arguments with effects.
function Pair(a, b) { this.text = a.x + '+' + b.x; }
function first(a) { return a.x; }
function construct() {
  var a = fresh('first');
  var n = 0;
  var p = new Pair(a, fresh('second'));
  console.log(p.text, first(a, n++, a = fresh('extra')), a.x, n);
}
construct();

// Array callbacks that read their arguments while emptying the array they iterate.
function callbacks() {
  var arr = [fresh('e0'), fresh('e1'), fresh('e2')];
  var seen = [];
  arr.forEach(function (e, i, all) { all.length = 0; seen.push(e.x + '@' + i); });
  console.log(seen.join(', '), arr.length);
  var more = [fresh('m0'), fresh('m1')];
  console.log(more.map(function (e) { more.pop(); return e.x; }).join(', '));
  var found = [fresh('f0'), fresh('f1')];
  console.log(found.find(function (e) { found.splice(0, 2); return e.x === 'value of f0'; }).x);
  var reduce = [fresh('r0'), fresh('r1'), fresh('r2')];
  console.log(reduce.reduce(function (acc, e) { reduce.length = 0; return acc + '|' + e.x; }, 'start'));
}
callbacks();
