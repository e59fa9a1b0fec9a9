function clamp(x, lo, hi) {
  return x < lo ? lo : x > hi ? hi : x;
}

function upper(s) {
  return s.toUpperCase();
}

module.exports = { clamp: clamp, upper: upper, VERSION: '1.2.3' };
