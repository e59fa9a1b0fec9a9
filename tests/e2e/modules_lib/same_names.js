// Top-level names that the entry declares too, and names of the module's own generated code.
var total = 10;
const label = 'dep';
function helper(x) { return x + total; }
function init() { return 'dep init()'; }
var exports_ = 'exports_';
function Counter() { this.n = total; }
Counter.prototype.get = function () { return this.n + total; };
module.exports = { helper: helper, label: label, total: total, init: init, Counter: Counter, exports_: exports_ };
