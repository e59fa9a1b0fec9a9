const util = require('./util');

function area(w, h) {
  return w * h;
}

function perimeter(w, h) {
  return 2 * (w + h);
}

function describe(w, h) {
  return 'rect ' + w + 'x' + h + ' area=' + area(w, h) + ' clamped=' + util.clamp(area(w, h), 0, 8);
}

module.exports = { area: area, perimeter: perimeter, describe: describe, UNIT: 'cm' };
