module.exports = { name: 'util_1' };
