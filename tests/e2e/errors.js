// Throwing and catching errors.
try {
  throw new Error('plain failure');
} catch (e) {
  console.log('caught:', e.message, e.name, e instanceof Error);
}
try {
  const u = undefined;
  console.log(u.prop);
} catch (e) {
  console.log('type error:', e.name, e instanceof TypeError, e.message);
}
try {
  const n = null;
  n.x = 1;
} catch (e) {
  console.log('null write:', e.name, e.message);
}
try {
  const notFn = 5;
  notFn();
} catch (e) {
  console.log('not a function:', e.name);
}
try {
  throw new RangeError('out of range');
} catch (e) {
  console.log('range:', e.name, e.message, String(e));
}
try {
  throw 'a string';
} catch (e) {
  console.log('thrown string:', e, typeof e);
}
try {
  throw { code: 7 };
} catch (e) {
  console.log('thrown object:', e.code);
}
function risky(n) {
  if (n > 2) throw new Error('too big: ' + n);
  return n * 2;
}
for (let i = 0; i < 5; i++) {
  try {
    console.log('risky', i, risky(i));
  } catch (e) {
    console.log('risky', i, 'failed', e.message);
  } finally {
    console.log('finally', i);
  }
}
function nested() {
  try {
    try {
      throw new Error('inner');
    } catch (e) {
      throw new Error('outer from ' + e.message);
    }
  } catch (e) {
    return e.message;
  }
}
console.log('nested:', nested());
function withFinally() {
  try {
    return 'from try';
  } finally {
    console.log('finally runs before return');
  }
}
console.log('result:', withFinally());
const err = new Error('props');
err.code = 'E_CODE';
console.log('custom prop:', err.code, err.message);
console.log('toString:', String(new TypeError('tt')), new Error('x').toString());

// A method that is not there is named as the program wrote the call.
const holderObj = { list: [], inner: { deep: {} } };
class Widget { run() { return this.helper(); } }
const notFunctions = [
  () => holderObj.list.push2(1), () => holderObj.inner.deep.go(), () => holderObj['inner'].x(), () => new Widget().run(),
  () => 'text'.shout(), () => [1, 2].nope(), () => ({}).k(), () => (function () { return holderObj; })().zz(),
  // ... and so is any other call or construction of a value that is not a function.
  () => { let cb; cb(); }, () => { const key = 'list'; holderObj[key](); }, () => holderObj.inner[0](),
  () => { const make = () => 1; make()(); }, () => { const Five = 5; new Five(); }, () => new holderObj.inner(),
  () => { const cb = null; cb(console.log('arguments run first')); },
];
for (const f of notFunctions) {
  try { f(); } catch (e) { console.log('not a function:', e instanceof TypeError, e.message); }
}
