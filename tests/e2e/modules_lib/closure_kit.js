// A dependency module whose functions close over its variables and over each other's.
var created = 0;
function makeCounter(step) {
  created++;
  let value = 0;
  return { next: () => (value += step), reset() { value = 0; } };
}
function merge(a, b) { return { ...a, ...b, merged: true }; }
var describe = function () { describe = () => 'cached'; return 'first'; };
if (created === 0) { var startedEmpty = true; function helperInBlock() { return 'block helper'; } }
const registry = (function () {
  const items = [];
  return { add: x => items.push(x), all: () => items.slice() };
})();
module.exports = {
  makeCounter, merge, registry,
  created: () => created,
  describe: () => describe(),
  startedEmpty: () => startedEmpty,
  helper: () => helperInBlock(),
};
