// Async functions and promise chains print in Node's order against timers, immediates and nextTick.
const log = (s) => console.log(s);

setTimeout(() => {
  log('timeout 0');
  setTimeout(() => log('timeout set by a timeout'), 0);
  setImmediate(() => {
    log('immediate set by a timeout');
    timerPhase();
  });
  process.nextTick(() => log('tick set by a timeout'));
  Promise.resolve().then(() => log('then set by a timeout'));
}, 0);
process.nextTick(() => log('tick 1'));
queueMicrotask(() => log('microtask 1'));
Promise.resolve().then(() => {
  log('then 1');
  process.nextTick(() => log('tick from a then'));
  queueMicrotask(() => log('microtask from a then'));
});
process.nextTick(() => {
  log('tick 2');
  Promise.resolve().then(() => log('then from a tick'));
});

async function inner(label) {
  log(label + ' inner start');
  await null;
  log(label + ' inner after await');
  return label + ' result';
}
async function outer(label) {
  log(label + ' outer start');
  const r = await inner(label);
  log(label + ' outer got ' + r);
  return r.length;
}
outer('A').then((n) => log('A length ' + n));
outer('B');

// a chain of thens interleaves with another chain one step at a time
Promise.resolve(1)
  .then((v) => { log('chain x ' + v); return v + 1; })
  .then((v) => { log('chain x ' + v); return Promise.resolve(v + 1); })
  .then((v) => log('chain x ' + v + ' (after a returned promise)'));
Promise.resolve(1)
  .then((v) => { log('chain y ' + v); return v + 1; })
  .then((v) => { log('chain y ' + v); return v + 1; })
  .then((v) => { log('chain y ' + v); return v + 1; })
  .then((v) => log('chain y ' + v));

// rejections, catch, finally and try/catch around await
async function failing(n) {
  await Promise.resolve();
  if (n > 1) throw new RangeError('n too big: ' + n);
  return n;
}
async function guarded() {
  try {
    await failing(5);
  } catch (e) {
    log('guarded caught ' + e.name + ' ' + e.message);
  } finally {
    log('guarded finally');
  }
  return 'guarded done';
}
guarded().then(log);
failing(3)
  .catch((e) => { log('catch ' + e.message); return 'recovered'; })
  .finally(() => log('finally (value passes through)'))
  .then((v) => log('after finally ' + v));
Promise.reject(new Error('finally keeps a rejection'))
  .finally(() => log('finally on a rejection'))
  .catch((e) => log('then caught ' + e.message));

// thenables and promise values printed
const thenable = { then(res) { log('thenable then called'); res('from thenable'); } };
Promise.resolve(thenable).then((v) => log('resolved ' + v));
(async () => log('awaited thenable ' + (await thenable)))();
const settled = Promise.resolve({ answer: 42 });
const pending = new Promise(() => {});
const rejected = Promise.reject(new Error('shown'));
rejected.catch(() => {});
console.log(settled, pending, typeof Promise, settled instanceof Promise);
log('main end');

// The combinators settle by their timers' delays. A timer starts when it is set, so under load one set later
// may start later: the timer that settles each combinator is set in the order of their delays, so a pause
// between two setTimeout calls can only push the later ones further back.
const delay = (ms, v, fail) => new Promise((res, rej) => setTimeout(() => (fail ? rej(v) : res(v)), ms));
function timerPhase() {
  // combinators
  Promise.allSettled([delay(1, 'b', true), delay(3, 'a'), 7]).then((r) => log('allSettled ' + JSON.stringify(r)));
  Promise.any([delay(2, 'x', true), delay(4, 'z', true), delay(6, 'y')]).then((v) => log('any ' + v));
  Promise.race([delay(8, 'hare'), delay(15, 'tortoise')]).then((v) => log('race ' + v));
  Promise.all([delay(5, 'ok'), delay(10, new Error('all fails'), true)]).catch((e) => log('all rejected ' + e.message));
  Promise.all([delay(5, 'fast'), delay(20, 'slow'), 3]).then((v) => log('all ' + JSON.stringify(v)));
  Promise.any([Promise.reject(1), Promise.reject(2)]).catch((e) =>
    log('any rejected ' + e.constructor.name + ' ' + e.message + ' ' + JSON.stringify(e.errors)));

  // await in loops, sequential and parallel, against timers
  async function sequential() {
    const out = [];
    for (const ms of [12, 4, 8]) out.push(await delay(ms, ms));
    log('sequential ' + out.join(','));
  }
  async function parallel() {
    const out = await Promise.all([12, 4, 8].map((ms) => delay(ms, ms * 2)));
    log('parallel ' + out.join(','));
  }
  sequential().then(parallel).then(() => {
    setTimeout(() => log('last timeout'), 0);
    setImmediate(() => log('last immediate'));
    process.nextTick(() => log('last tick'));
  });
}
