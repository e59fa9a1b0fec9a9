// The island of hybrid_aot.js: runs in the engine before the compiled statements, then shares the event
// loop with them.
console.log('island starts', typeof Zelm.callAot, typeof require('fs').readFileSync);
console.log(Zelm.callAot('greet', { name: 'island' }));
console.log(Zelm.callAot('add', '[2, 40]'), Zelm.callAot('stats'));
console.log(Zelm.callAot('nothing by this name', '{}'));
try {
  Zelm.callAot('fail', [1]);
} catch (e) {
  console.log('caught', e.message, e instanceof Error);
}
try {
  Zelm.callAot(42);
} catch (e) {
  console.log('caught', e.code);
}
Promise.resolve().then(() => console.log('island promise'));
setTimeout(() => {
  // function values of the entry are set by its statements, which have run by now
  console.log('island timer', Zelm.callAot('describe', { late: true }), Zelm.callAot('add', [1, 1]));
}, 20);
