const path = require('path');
var config = { name: 'demo' };
module.exports = config;
module.exports.dir = path.dirname('/a/b.txt');
