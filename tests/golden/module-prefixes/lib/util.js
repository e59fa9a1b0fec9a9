module.exports = { name: 'lib/util' };
