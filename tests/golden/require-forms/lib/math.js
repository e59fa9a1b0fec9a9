const PI = 3.14159;
function add(a, b) {
  return a + b;
}
module.exports = { add: add, PI: PI, twice: function (x) { return x * 2; } };
