// Imports: a package, destructured exports, a compiled default export, an exports object.
const fs = require('fs');
const { add, PI } = require('./lib/math');
const greet = require('./greet');
const config = require('./config');
function area(r) {
  return PI * r * r;
}
console.log(greet('zelm'), add(1, 2), area(2), config.name, fs.existsSync('main.js'));
