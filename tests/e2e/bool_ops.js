// Logical operators, tests and conditions over comparisons; property chains whose inner object a getter
// replaces; top-level constants read in functions.

const log = [];
function note(tag, v) {
  log.push(tag);
  return v;
}

// The right operand runs only when it decides, in order, after the left one.
function logical(a, b) {
  log.length = 0;
  const r1 = note('l1', a) < b || note('r1', a) === b;
  const r2 = a > b && note('r2', b) !== 0;
  const r3 = !(a === b) || note('r3', false);
  const r4 = a < b ? note('t', b) >= 0 : note('f', a) > 0;
  return [r1, r2, r3, r4, log.join(',')].join(' ');
}
console.log('logical', logical(1, 2), '|', logical(3, 3), '|', logical(5, 0));

// Operands that are not booleans keep their values.
const zero = 0, empty = '', nul = null;
console.log('values', 0 || 'x', zero || 'x', empty || (1 > 2), (1 < 2) && 0, (1 < 2) && zero,
  (1 > 2) || nul, (2 > 1) || undefined, (zero === 0) && 'yes', typeof ((1 < 2) && {}), [zero < 1 || []]);
console.log('not', !zero, !(zero < 1), !!empty, !(empty === '' && zero === 0), !note('n', {}));

// NaN compares false every way; !== and != are true.
const nan = NaN;
function nans(x) {
  const out = [x < 1, x >= 1, x === x, x !== x, x == x, x != x, x < 1 || x >= 1, !(x <= 1) && !(x > 1)];
  if (x < 1 || x >= 1) out.push('ordered');
  else out.push('unordered');
  let n = 0;
  while (x !== x && n < 2) n++;
  out.push(n);
  return out.join(',');
}
console.log('nan', nans(nan), nans(0.5));

// Comparisons of other kinds as tests: strings, mixed, null and undefined, valueOf in order.
function mixed(a, b) {
  const parts = [];
  if (a < b) parts.push('<');
  if (a >= b) parts.push('>=');
  if (a == b) parts.push('==');
  if (a === b) parts.push('===');
  if (a != b && a !== b) parts.push('!=');
  return parts.join('') || '-';
}
console.log('mixed', mixed('a', 'b'), mixed('10', 9), mixed(null, 0), mixed(undefined, null), mixed('', 0),
  mixed([2], 2), mixed(undefined, 0));
const v1 = { valueOf() { log.push('v1'); return 1; } };
const v2 = { valueOf() { log.push('v2'); return 2; } };
log.length = 0;
const order = v2 < v1 || v1 <= v2 && v1 < note('k', 5);
console.log('valueOf', order, log.join(','));
console.log('in/instanceof', 'a' in { a: 1 } && [] instanceof Array, 'b' in { a: 1 } || !({} instanceof Array));

// A getter that replaces the object it is read through: the object stays alive while the getter runs.
// Each read runs a few times, so that its site has learnt where the property lives.
function Box(tag) {
  this.tag = tag;
  this.payload = { list: [tag + '0', tag + '1'] };
}
const holder = { inner: null };
const junk = [];
function install(tag) {
  const box = new Box(tag);
  Object.defineProperty(box, 'value', {
    get() {
      holder.inner = new Box(tag + '+');
      for (let i = 0; i < 200; i++) junk.push(new Box('z' + i));
      junk.length = 0;
      return this.tag + ':' + this.payload.list.join('/');
    },
  });
  Object.defineProperty(box, 'self', {
    get() {
      holder.inner = null;
      for (let i = 0; i < 200; i++) junk.push(new Box('y' + i));
      junk.length = 0;
      return this;
    },
  });
  holder.inner = box;
}
const key = {
  toString() {
    holder.inner = null;
    for (let i = 0; i < 200; i++) junk.push(new Box('x' + i));
    junk.length = 0;
    return 'tag';
  },
};
function readValue() { return holder.inner.value; }
function readChain() { return holder.inner.self.payload.list[1]; }
function readByKey() { return holder.inner[key]; }
function compareValue(tag) { return holder.inner.value === tag + ':' + tag + '0/' + tag + '1'; }
const seen = [];
for (const tag of ['a', 'b', 'c']) {
  install(tag);
  seen.push(readValue(), holder.inner.tag);
  install(tag);
  seen.push(readChain(), holder.inner);
  install(tag);
  seen.push(readByKey(), holder.inner);
  install(tag);
  seen.push(compareValue(tag) && holder.inner.tag === tag + '+');
}
console.log('getters', seen.join(' '));

// Top-level constants: read in functions after their declaration; anything assigned again stays a variable.
function early() {
  return [typeof LATE, LIMIT];
}
var LIMIT = 4, MASK = LIMIT | 3, NEG = -LIMIT, HALF = LIMIT / 8, FLAG = true, NAME = 'n';
console.log('early', early().join(','));
var LATE = 5;
var BUMPED = 1;
function bump() {
  BUMPED = BUMPED + 1;
}
function shadow(LIMIT) {
  return LIMIT;
}
function uses() {
  bump();
  return [LIMIT, MASK, NEG, HALF, FLAG, NAME, LATE, BUMPED, shadow(9), (LIMIT & 1) === 0 || LIMIT === MASK].join(',');
}
console.log('constants', uses(), early().join(','));
