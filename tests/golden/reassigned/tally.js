function tick() {
  return 1;
}
tick = function () {
  return 2;
};
module.exports = { tick: tick };
