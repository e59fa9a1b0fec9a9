// events, Buffer and util as Node programs use them; EventEmitter.call(this) in an old-style constructor.
const EventEmitter = require('events');
const util = require('util');
class Bus extends EventEmitter {}
const bus = new Bus();
bus.on('x', (a, b) => console.log('x1', a, b));
bus.once('x', function (a) { console.log('once', a, this === bus); });
bus.prependListener('x', () => console.log('first'));
console.log(bus.emit('x', 1, 2), bus.emit('x', 3), bus.emit('nothing'), bus.listenerCount('x'), bus.eventNames());
bus.on('error', (e) => console.log('err:', e.message)); bus.emit('error', new Error('boom'));
const b = Buffer.from('héllo wörld', 'utf8');
console.log(b.length, b.toString('hex'), b.toString('base64'), b.slice(0, 5).toString(), Buffer.concat([b, Buffer.from([33])]).toString());
console.log(Buffer.from('aGk=', 'base64').toString(), Buffer.alloc(3, 'ab'), Buffer.byteLength('€'), b.indexOf('w'), b.includes('llo'), Buffer.compare(Buffer.from('a'), Buffer.from('b')));
const w = Buffer.alloc(8); w.writeUInt32BE(0xdeadbeef, 0); w.writeInt16LE(-2, 4); console.log(w, w.readUInt32BE(0).toString(16), w.readInt16LE(4), w.readUInt8(0));
console.log(util.format('%s %d %i %j %o %%', 'a', 1.5, 2.7, { x: 1 }, [1]), util.inspect({ a: { b: { c: { d: 1 } } } }, { depth: 0 }), util.inspect('str'), util.types.isDate(new Date()));
console.log(util.isDeepStrictEqual({ a: [1] }, { a: [1] }), util.inspect(new Map([[1, 2]]), { compact: false }).split('\n').length);
const { inspect } = util; console.log(inspect([1, 2, 3], { colors: false }), typeof util.inherits, typeof util.deprecate);
function Old() { EventEmitter.call(this); } util.inherits(Old, EventEmitter); const o = new Old(); o.on('e', v => console.log('old', v)); o.emit('e', 5);
console.log(b.toJSON().data.length, JSON.stringify(Buffer.from('ab')), Buffer.isBuffer(b), b.equals(Buffer.from('héllo wörld')), [...Buffer.from('hi')]);
