// Order of the queued work: process.nextTick callbacks, promise jobs and queueMicrotask after each callback,
// immediates in the check phase, timers by due time then creation, intervals and clearing. Delays are far
// apart so that the order does not depend on how fast the program starts.
const log = (s) => console.log(s);

setTimeout(() => log('timeout 200'), 200);
setTimeout(() => log('timeout 120 a'), 120);
setTimeout((a, b) => log('timeout 120 b ' + a + b), 120, 'x', 'y');
const cancelled = setTimeout(() => log('never'), 5);
clearTimeout(cancelled);

let n = 0;
const iv = setInterval(() => {
  n += 1;
  log('interval ' + n);
  if (n === 2) clearInterval(iv);
}, 30);

setTimeout(() => {
  log('timer');
  setImmediate(() => log('immediate from timer'));
  setTimeout(() => log('timeout 0 from timer'), 0);
  process.nextTick(() => log('tick from timer'));
  Promise.resolve().then(() => log('promise from timer'));
}, 250);

setImmediate(() => {
  log('immediate 1');
  process.nextTick(() => log('tick from immediate 1'));
  Promise.resolve().then(() => log('promise from immediate 1'));
});
setImmediate(() => log('immediate 2'));
const skipped = setImmediate(() => log('never'));
clearImmediate(skipped);

Promise.resolve().then(() => {
  log('promise 1');
  process.nextTick(() => log('tick from promise'));
});
queueMicrotask(() => log('microtask'));
process.nextTick(() => {
  log('tick 1');
  Promise.resolve().then(() => log('promise from tick'));
});
process.nextTick((a) => log('tick 2 ' + a), 'arg');

(async () => {
  log('async start');
  await null;
  log('async after await');
})();
log('sync end');
