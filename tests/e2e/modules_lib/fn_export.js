module.exports = function greet(who) { return 'hello ' + who; };
module.exports.shout = function (who) { return module.exports(who).toUpperCase(); };
