exports.load = function () { return require('no-such-package-zelm'); };
