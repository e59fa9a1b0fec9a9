// Two files named util.js and a util_1.js, and a.js, whose variable b_init
// would be spelled like the init function of a_b.js: every module keeps names
// of its own.
const u = require('./util');
const v = require('./lib/util');
const w = require('./util_1');
const a = require('./a');
const ab = require('./a_b');
console.log(u.name, v.name, w.name, a.b_init, ab.name);
