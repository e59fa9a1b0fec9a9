// Sloppy script code in a dependency: a var beside a function of the same name, a var declared twice.
console.log(typeof twin, twin());
var twin;
function twin() { return 'twin'; }
var once = 1;
var once;
module.exports = { twin: typeof twin, once: once, dim: '\033[2m'.length };
