const a = require('./cycle_a');
// Node hands out cycle_a's exports as they stand: partial.
exports.sawA = a.name + ':' + a.loaded + ':' + a.done;
exports.done = true;
exports.readLater = function () { return a.loaded + ' ' + a.done; };
