// eval and Function run in the embedded engine; values cross both ways.
const show = (label, v) => console.log(label, typeof v, v);

// primitives from the engine
show('number', eval('6 * 7'));
show('float', eval('0.1 + 0.2'));
show('negative zero', eval('-0'));
show('big', eval('2 ** 53 + 2'));
show('string', eval('"é" + "\u{1F600}" + "x".repeat(3)'));
show('boolean', eval('1 < 2'));
show('null', eval('null'));
show('undefined', eval('undefined'));
show('nan', eval('0 / 0'));
show('not a string', eval(42));

// arrays and objects from the engine
const data = eval('({ list: [1, "two", [3, { four: 4 }]], flag: false, nothing: null, nested: { deep: { deeper: {} } } })');
console.log(data);
console.log(data.list.length, data.list[2][1].four, Array.isArray(data.list), Object.keys(data));
console.log(JSON.stringify(data));
data.added = 'by compiled code';
console.log(eval('[1, , 3]'), data.added);
const counter = eval('(function () { let n = 0; return { inc: function () { n += 1; return n; } }; })()');
counter.inc();
console.log(counter.inc());

// Function: compiled code calls engine functions with values of its own
const add = new Function('a', 'b', 'return a + b');
console.log(add(2, 3), add('a', 'b'), add.length, typeof add);
const describe = Function('v', 'return [typeof v, Array.isArray(v), v === null, JSON.stringify(v)]');
console.log(describe({ a: [1, 2], b: 'c' }), describe([1, { x: 1 }]), describe(null), describe(undefined), describe(-1.5));
// objects are shared (the engine changes the compiled object itself); arrays are copied
const mutate = new Function('o', 'o.count = (o.count || 0) + 1; o.inner.seen = true; return [o, o.list.concat(["engine"])];');
const mine = { list: ['compiled'], inner: {} };
const [back, longer] = mutate(mine);
console.log(mine.count, back === mine, mine.inner, longer);

// compiled functions called from the engine
const twice = new Function('f', 'x', 'return f(f(x))');
console.log(twice((n) => n * 3, 2), twice(function (s) { return s + '!'; }, 'hi'));
const collect = new Function('cb', 'return [1, 2, 3].map(cb)');
console.log(collect((v, i) => v * 10 + i));
const callWithThis = new Function('o', 'return o.method(5)');
console.log(callWithThis({ base: 100, method(v) { return this.base + v; } }));

// errors cross both ways
try {
  eval('throw new TypeError("from the engine")');
} catch (e) {
  console.log(e instanceof TypeError, e.name, e.message);
}
try {
  eval('let x = ;');
} catch (e) {
  console.log(e instanceof SyntaxError, e.name);
}
const rethrow = new Function('f', 'try { f(); return "no"; } catch (e) { return "engine caught " + e.message; }');
console.log(rethrow(() => { throw new Error('compiled throw'); }));

// the engine keeps its globals between calls, as an indirect eval does
eval('var sharedCount = 10;');
console.log(eval('sharedCount + 1'));

// The Function constructor reached as a value (template engines call Function.apply with the parameter names
// and the body) makes functions as Function(...) does.
const madeByApply = Function.apply(null, ['a', 'b', 'return a * b + 1']);
console.log('Function.apply:', madeByApply(4, 5), madeByApply.length, Function.call(null, 'return "called"')());

// Calling a function the engine made runs no promise reaction before it returns.
const addOne = new Function('a', 'return a + 1');
Promise.resolve().then(() => console.log('microtask after the synchronous code'));
console.log('engine call:', addOne(1));
console.log('synchronous end');
