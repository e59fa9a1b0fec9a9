// A function that is assigned to becomes a function value.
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
console.log(counter(), fixed(1), handler(3));
