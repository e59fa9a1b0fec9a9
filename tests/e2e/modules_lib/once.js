// Loaded once, however many modules require it.
console.log('once.js runs');
let count = 0;
module.exports = { bump() { count += 1; return count; } };
