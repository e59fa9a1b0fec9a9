// The transform lowers patterns, arrows, templates and defaults before generation.
const { double } = require('./util');
const add = (a, b = 1) => a + b;
const label = `double=${double(2)}`;
console.log(label, add(1));
