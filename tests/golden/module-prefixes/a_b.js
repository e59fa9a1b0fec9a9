module.exports = { name: 'a_b' };
