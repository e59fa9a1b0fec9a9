var b_init = 'a.b_init';
module.exports = { b_init: b_init };
