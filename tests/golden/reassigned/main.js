// A function that is assigned to becomes a function value, in the entry and in a dependency module.
const tally = require('./tally');
function counter() {
  return 1;
}
function fixed(x) {
  return x + 1;
}
var handler = function (v) {
  return v * 2;
};
counter = function () {
  return 2;
};
console.log(counter(), fixed(1), handler(3), tally.tick());
