// A require cycle: cycle_b requires this module while it is still loading.
exports.loaded = false;
exports.name = 'a';
const b = require('./cycle_b');
console.log('cycle_a sees b.done =', b.done, 'b.sawA =', b.sawA);
exports.loaded = true;
exports.done = true;
