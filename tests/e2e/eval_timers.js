// Timers, immediates and promise jobs that only code run by eval or Function sets: the program's own
// code starts no timer, and the program still runs them all before it ends, as Node does.
eval("setTimeout(function (a) { console.log('eval timeout', a); after(); }, 100, 'arg')");
eval(
  'function after() {' +
    "  setTimeout(() => console.log('timeout 0'), 0);" +
    "  setImmediate(() => console.log('immediate'));" +
    '  let k = 0;' +
    "  const iv = setInterval(function () { console.log('interval', ++k); if (k === 2) clearInterval(iv); }, 3);" +
    '}'
);
new Function("setTimeout(() => console.log('Function timeout'), 5)")();
const later = Function('ms', "return new Promise(function (done) { setTimeout(done, ms, 'resolved'); })");
later(30).then(function (v) {
  console.log('promise', v);
});
eval("clearTimeout(setTimeout(function () { console.log('never: cleared'); }, 1))");
console.log('main end');
