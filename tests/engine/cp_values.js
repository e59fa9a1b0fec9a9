// Values of the script printed by the runtime's console and util.inspect, as Node prints them, and values
// that cross to the runtime and back.
const util = require('util');
const EventEmitter = require('events');

class Point {
  constructor(x, y) {
    this.x = x;
    this.y = y;
  }
  get length() {
    return Math.hypot(this.x, this.y);
  }
}
class Point3 extends Point {
  constructor() {
    super(1, 2);
    this.z = 3;
  }
}
const circular = { name: 'loop', list: [1, 2] };
circular.self = circular;
circular.list.push(circular.list);
const sym = Symbol('tag');

console.log({ n: 1, s: 'str', b: true, u: undefined, nl: null, nested: { deep: { deeper: { deepest: 1 } } } });
console.log([1, 'two', [3, [4, [5, [6]]]], { seven: 7 }], [], {}, [, 1]);
console.log(new Point(3, 4), new Point3(), Object.create(null), { [sym]: 1, 'key with space': 2 });
console.log(new Map([["a", { b: 1 }]]), new Set([1, "x"]), new Date(0));
console.log({ get g() { return 1; }, set s(v) {}, get gs() { return 2; }, set gs(v) {} });
console.log(function named() {}, () => {}, Point, Point3, Symbol('s'), -0, 1e21, NaN);
console.log(circular);
console.log(util.inspect({ a: [1, 2, 3], b: 'x' }, { compact: false }), util.format('%o', [1]));
console.log('%s and %d and %i and %j', 'str', 4.5, 4.5, { j: 1 });
console.log(new Uint8Array([1, 2]));
console.log([new Error('in an array').message], { e: new TypeError('t').name });
console.log(JSON.stringify(new Point(1, 2)), String(new Point(1, 2)), `${[1, [2, 3]]}`);

// Values that go through the runtime and come back are the same values.
const emitter = new EventEmitter();
const payload = { list: [1, 2], when: new Date(5), tags: new Set(['a']) };
emitter.on('data', (p, list, fn) => {
  console.log(p === payload, list === payload.list, p.tags === payload.tags, fn() === 'called');
  p.seen = true;
});
emitter.emit('data', payload, payload.list, () => 'called');
console.log(payload.seen, emitter.listeners('data').length, typeof emitter.listeners('data')[0]);
const listener = () => {};
emitter.on('x', listener);
emitter.off('x', listener);
console.log(emitter.listenerCount('x'), emitter.eventNames());

// Runtime objects seen from the script behave as objects of the script.
const parsed = require('path').parse('/home/user/file.txt');
console.log(Object.keys(parsed), JSON.stringify(parsed), { ...parsed }.ext, 'base' in parsed);
parsed.extra = 1;
delete parsed.root;
console.log(parsed);
const env = process.env;
console.log(typeof env.PATH, env === process.env, Array.isArray(process.argv));
