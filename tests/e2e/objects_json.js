// Objects, property access and JSON.
const o = { name: 'zelm', version: 1, tags: ['a', 'b'], nested: { x: 1, y: [true, null] } };
console.log('get:', o.name, o['version'], o.tags[1], o.nested.y[0], o.missing);
o.added = 42;
o['with space'] = 'yes';
delete o.version;
console.log('keys:', Object.keys(o));
console.log('values:', Object.values({ a: 1, b: 'two' }));
console.log('entries:', Object.entries({ a: 1, b: 2 }));
console.log('in:', 'name' in o, 'version' in o, o.hasOwnProperty('added'));
const order = {};
order.z = 1;
order[2] = 'two';
order.a = 2;
order[1] = 'one';
console.log('order:', Object.keys(order));
const merged = Object.assign({}, { a: 1, b: 2 }, { b: 3, c: 4 });
console.log('assign:', merged);
const spread = { ...merged, d: 5 };
console.log('spread:', spread);
const { a, c } = merged;
console.log('destructure:', a, c);
let count = 0;
for (const k in { p: 1, q: 2, r: 3 }) count += k.length;
console.log('forin:', count);
console.log('fromEntries:', Object.fromEntries([['k1', 'v1'], ['k2', 2]]));
console.log('stringify:', JSON.stringify(o));
console.log('stringify2:', JSON.stringify({ a: [1, { b: 2 }], s: 'q"uote', n: null, u: undefined, t: true }));
console.log(JSON.stringify({ a: 1, b: [1, 2, { c: [] }], d: {}, e: 'x' }, null, 2));
console.log(JSON.stringify([1, 'two', [3]], null, '--'));
console.log('prims:', JSON.stringify(1.5), JSON.stringify('s'), JSON.stringify(null), JSON.stringify(NaN), JSON.stringify(-0));
console.log('special:', JSON.stringify({ f: Infinity, g: -Infinity }), JSON.stringify([undefined]));
const parsed = JSON.parse('{"a":[1,2,{"b":"c"}],"d":-1.5e3,"e":true,"f":null,"g":"\\u00e9\\n"}');
console.log('parse:', parsed.a[2].b, parsed.d, parsed.e, parsed.f, JSON.stringify(parsed.g));
console.log('parsed:', parsed);
console.log('roundtrip:', JSON.stringify(JSON.parse(JSON.stringify(o))) === JSON.stringify(o));
try {
  JSON.parse('{bad json}');
} catch (e) {
  console.log('parse error:', e.name);
}
const counter = { n: 0 };
for (let i = 0; i < 5; i++) counter.n += i;
console.log('counter:', counter.n);
const proto = { greet: function () { return 'hi ' + this.who; } };
const child = Object.create(proto);
child.who = 'child';
console.log('proto:', child.greet(), Object.keys(child));
const frozen = Object.freeze({ k: 1 });
console.log('frozen:', Object.isFrozen(frozen));

// "__proto__" is Object.prototype's accessor: objects whose chain lacks Object.prototype hold it as a key.
function NullBased() {}
NullBased.prototype = Object.create(null);
const bare = Object.create(null);
bare.__proto__ = 5;
console.log(new NullBased().__proto__, Object.create(null).__proto__, [].__proto__ === Array.prototype, bare.__proto__,
  Object.keys(bare), '__proto__' in Object.create(null), '__proto__' in {});
console.log(Object.prototype.toString.call(process), Object.prototype.toString.call(globalThis), String(process));
