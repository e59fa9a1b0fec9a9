const once = require('./once');
module.exports = function () { return once.bump(); };
