// Thrown values keep their identity: error classes, primitives, runtime errors and stack exhaustion.
class ValidationError extends Error {
  constructor(field, message) {
    super(message);
    this.name = 'ValidationError';
    this.field = field;
  }
}
class RetryError extends ValidationError {
  constructor(field) {
    super(field, 'retry ' + field);
    this.name = 'RetryError';
  }
}

function check(v) {
  if (v < 0) throw new RetryError('v');
  if (v > 9) throw new ValidationError('v', 'too big: ' + v);
  return v;
}

for (const v of [1, -1, 12]) {
  const steps = [];
  try {
    steps.push('try ' + check(v));
  } catch (e) {
    steps.push(e.name, e.message, e.field, e instanceof RetryError, e instanceof ValidationError, e instanceof Error);
    steps.push(String(e), Object.prototype.toString.call(e));
  } finally {
    steps.push('finally');
  }
  console.log('class', v, steps.join(' | '));
}

// primitives and objects arrive as they were thrown
const thrown = [42, true, null, undefined, NaN, 'text', Symbol.for('s'), { code: 7 }, [1, 2]];
for (const value of thrown) {
  try {
    throw value;
  } catch (e) {
    console.log('primitive', typeof e, Object.is(e, value), e);
  }
}

// a catch parameter pattern, rethrow, and a finally that runs on every path
try {
  try {
    throw { code: 'E1', detail: { line: 3 } };
  } catch ({ code, detail: { line } }) {
    console.log('pattern', code, line);
    throw new Error('again ' + code);
  } finally {
    console.log('inner finally');
  }
} catch (e) {
  console.log('rethrown', e.message);
}

function finallyOrder() {
  const log = [];
  for (let i = 0; i < 3; i++) {
    try {
      if (i === 1) continue;
      if (i === 2) return log.concat('returned ' + i).join(',');
      log.push('body ' + i);
    } finally {
      log.push('finally ' + i);
    }
  }
  return 'not reached';
}
console.log('finally order', finallyOrder());

// runtime errors are Error objects of their class, with Node's messages (Node names a callee that is not
// a function by its source text, which a compiled program does not keep: only the end is compared there)
const probes = [
  ['read of null', () => { const n = null; return n.x; }],
  ['read of undefined', () => { let u; return u.length; }],
  ['write to null', () => { const n = null; n.x = 1; }],
  ['call of undefined member', () => { const o = {}; return o.missing(); }],
  ['JSON.parse', () => JSON.parse('{"a": }')],
  ['undeclared name', () => notDeclaredAnywhere + 1],
  ['new of a non-constructor', () => new (Math.max)()],
  ['invalid array length', () => new Array(-1)],
  ['toFixed range', () => (1).toFixed(200)],
  ['BigInt-free symbol conversion', () => 'x' + Symbol('s')],
];
for (const [what, fn] of probes) {
  try {
    fn();
    console.log('runtime', what, 'no error');
  } catch (e) {
    const message = / is not a (function|constructor)$/.test(e.message) ? e.message.replace(/^.* is not/, '... is not') : e.message;
    console.log('runtime', what, '|', e.constructor.name, '|', e instanceof Error, '|', message);
  }
}

// exhausting the stack is a RangeError that can be caught, and the program goes on
let deepest = 0;
function recurse(n) {
  deepest = n;
  return recurse(n + 1) + 1;
}
try {
  recurse(0);
} catch (e) {
  console.log('stack', e instanceof RangeError, e.message, deepest > 1000);
}
const countDown = function (n) {
  return n === 0 ? 0 : 1 + countDown(n - 1);
};
console.log('after overflow', countDown(500));
try {
  const spin = (n) => spin(n + 1);
  spin(0);
} catch (e) {
  console.log('arrow stack', e.name);
}

// the stack's first line shows the name a subclass sets in its constructor
class NamedError extends Error {
  constructor(message) {
    super(message);
    this.name = 'NamedError';
  }
}
const named = new NamedError('with a name');
console.log('named stack', named.stack.split('\n')[0], String(named));

// `this` is the method's own after a call made through call, apply or a computed key has thrown.
var thrower = {
  name: "thrower",
  boom: function () { throw new Error("b"); },
  viaKey: function () { var k = "boom"; try { this[k](); } catch (e) {} return this.name; },
  viaCall: function () { try { this.boom.call(null); } catch (e) {} return this.name; },
  viaApply: function () { try { this.boom.apply(this, []); } catch (e) {} return this.name; },
  viaName: function () { try { this.boom(); } catch (e) {} return this.name; },
};
console.log(thrower.viaKey(), thrower.viaCall(), thrower.viaApply(), thrower.viaName());
function Outer() { this.tag = "outer"; }
Outer.prototype.go = function () {
  var self = this;
  [1, 2].forEach(function () { try { thrower.boom.call(thrower); } catch (e) {} });
  try { JSON.parse("{"); } catch (e) {}
  return this === self && this.tag;
};
console.log(new Outer().go());

// A finally block that returns, breaks or continues overrides how its try ended; one that does not
// leaves it as it was.
function finA() { try { return 'try'; } finally { return 'fin'; } }
function finB() { try { throw 1; } catch (e) { return 'catch'; } finally { return 'fin'; } }
function finE() { try { throw new Error('lost'); } finally { return 'swallowed'; } }
function finF() { let r = 'init'; try { return r; } finally { r = 'changed'; } }
function finH() { var out = []; for (var i = 0; i < 4; i++) { try { if (i === 2) throw i; out.push(i); } finally { if (i === 2) break; } } return out; }
function finK() { var n = 0; while (true) { try { n++; return 'ret' + n; } finally { if (n < 3) continue; } } }
function finL() { outer: for (var i = 0; i < 3; i++) { for (var j = 0; j < 3; j++) { try { if (j === 1) continue outer; } finally { if (i === 2) break outer; } } } return [i, j]; }
function finN() { try { try { return 'a'; } finally { return 'b'; } } finally { console.log('outer finally runs'); } }
function finO() { try { return 'x'; } finally { try { return 'y'; } finally { console.log('inner finally runs'); } } }
function finP() { var s = ''; for (var i = 0; i < 3; i++) { switch (i) { case 1: try { continue; } finally { s += 'c'; } default: s += i; } } return s; }
const finQ = () => { try { throw 1; } finally { return 'arrow'; } };
function finT(x) { lbl: { try { if (x) break lbl; return 'no break'; } finally { if (!x) return 'fin'; } } return 'after'; }
console.log('finally:', finA(), finB(), finE(), finF(), finH(), finK(), finL(), finN(), finO(), finP(), finQ(), finT(1), finT(0));
