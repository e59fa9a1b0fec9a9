exports.answer = 42;
exports.double = function (n) { return n * 2; };
exports.kinds = typeof module + ' ' + typeof exports + ' ' + typeof module.exports;
exports.same = module.exports === exports;
module.exports.later = 'set through module.exports';
exports.readBack = module.exports.answer + module.exports.double(1);
