const double = (n) => n * 2;
module.exports = { double };
