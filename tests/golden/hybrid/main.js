// Functions the island may call by name.
function greet(name) {
  return 'hi ' + name;
}
function _internal() {
  return 1;
}
const onEvent = function (payload) {
  console.log(payload);
};
console.log(greet('aot'));
