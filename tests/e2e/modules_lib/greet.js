const util = require('./util.js');

module.exports = {
  hello: function (name) {
    return 'hello, ' + name + '!';
  },
  shout: function (text) {
    return util.upper(text) + '!!';
  },
};
