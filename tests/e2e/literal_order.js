// Object and array literals, new, templates and property stores used as values: each part is evaluated
// once, left to right, and a throw half way leaves the program consistent.
const log = [];
function t(tag, v) { log.push(tag); return v; }
function boom(tag) { log.push(tag); throw new Error('boom ' + tag); }
function take() { const s = log.join(' '); log.length = 0; return s; }

const key = { toString() { log.push('key'); return 'k'; } };
const o = { a: t('a', 1), [t('ck', 'c')]: t('cv', 2), [key]: t('kv', 3), b: t('b', [t('e0', 0), , t('e2', 2)]) };
console.log('object:', JSON.stringify(o), o.b.length, 1 in o.b, '|', take());
const holes = [, t('h1', 1), , ...[t('s0', 'x'), t('s1', 'y')], , t('h2', 2)];
console.log('holes:', holes.length, JSON.stringify(holes), 0 in holes, 2 in holes, '|', take());

class P { constructor(x, y) { log.push('ctor'); this.x = x; this.y = y; } }
const ctors = { P };
const p = new (t('callee', ctors.P))(t('x', 1), t('y', 2));
console.log('new:', p.x, p.y, p instanceof P, '|', take());
function R() { return { replaced: true }; }
console.log('new returns object:', JSON.stringify(new R()));

const who = { toString() { log.push('who'); return 'W'; } };
console.log('template:', `<${t('t1', 1)}|${who}|${t('t2', 'z')}>`, '|', take());

const s = { n: 1, m: 10 };
const r1 = (t('obj', s).n = t('val', 5));
const r2 = (s[t('k', 'n')] += t('rhs', 2));
const r3 = s.n++;
const r4 = --s[key.toString() === 'k' ? 'm' : 'x'];
console.log('stores:', r1, r2, r3, r4, JSON.stringify(s), '|', take());
const chain = {};
const r5 = chain.a = chain.b = t('v', 7);
console.log('chained:', r5, chain.a, chain.b, '|', take());

for (const [name, f] of [
    ['object', () => ({ a: t('a', 1), b: boom('b'), c: t('c', 3) })],
    ['array', () => [t('a', 1), , boom('b'), t('c', 3)]],
    ['new', () => new P(t('a', 1), boom('b'), t('c', 3))],
    ['template', () => `${t('a', 1)}${boom('b')}${t('c', 3)}`],
    ['store', () => (s[t('k', 'q')] = boom('v'))],
    ['compound', () => (s.n *= boom('v'))],
]) {
    try {
        f();
    } catch (e) {
        console.log('throws in ' + name + ':', e.message, '|', take(), '|', 'q' in s, s.n);
    }
}

// A literal defines its properties: setters that the prototype chain holds for its names never run, a
// repeated name keeps its first place with the last value, and `__proto__:` sets the prototype.
Object.defineProperty(Object.prototype, 'x', {
  set(v) { log.push('setter ' + v); }, get() { return 'inherited'; }, configurable: true });
const defined = { x: 1, y: 2, x: 3, ['x']: 4 };
const nullProto = { __proto__: null, z: 7 };
console.log('defines:', defined.x, Object.keys(defined).join(), Object.getPrototypeOf(nullProto) === null,
            nullProto.z, ({}).x, '|', take());
delete Object.prototype.x;

// Property reads among a call's arguments and an operator's operands run their getters left to right.
const gets = { get a() { log.push('a'); return { get value() { log.push('value'); return 1; },
                                               get tag() { log.push('tag'); return 2; } }; },
               get x() { log.push('x'); return 3; }, get y() { log.push('y'); return 4; },
               get k() { log.push('k'); return 'x'; } };
console.log('getters:', gets.a.value, gets.a.tag, '|', take());
const sum = gets.x + gets.y, less = gets.y < gets.x, keyed = gets[gets.k];
console.log('operands:', sum, less, keyed, Math.max(gets.x, gets.y), '|', take());

// A built-in global function called with arguments that run code: evaluated in order, then called.
const digits = { text: 'x0ff', calls: [] };
const radixOf = () => (digits.calls.push('radix'), 16);
console.log('global call:', parseInt((digits.calls.push('text'), digits.text.substring(2)), radixOf()), digits.calls.join(' '),
  isNaN(digits.text.charAt(0), radixOf()), Error(digits.text.toUpperCase(), radixOf()).message);
