// The compiled entry of a hybrid program: the island calls these functions by name with a JSON text.
function greet(json) {
  const who = JSON.parse(json);
  return 'hello ' + who.name;
}
function add(json) {
  const pair = JSON.parse(json);
  return pair[0] + pair[1];
}
function fail(json) {
  throw new Error('compiled failure: ' + json);
}
function stats() {
  return { count: 2, items: ['a', 'b'] };
}
const describe = function (json) {
  return 'describe got ' + json;
};
console.log('compiled main runs after the island started');
setTimeout(() => console.log('compiled timer'), 60);
