// Modules as Node has them: module and exports in every module, require
// cycles, one instance per module, every shape of module.exports, names
// that the entry and a dependency share, and a package that is not there.
const a = require('./modules_lib/cycle_a');
const b = require('./modules_lib/cycle_b');
console.log('cycle:', a.loaded, a.done, b.sawA, b.readLater());

const once1 = require('./modules_lib/once');
const bumpAgain = require('./modules_lib/once_user');
const once2 = require('./modules_lib/once.js');
console.log('once:', once1 === once2, once1.bump(), bumpAgain(), once2.bump());

const greet = require('./modules_lib/fn_export');
console.log('function:', typeof greet, greet('zelm'), greet.shout('zelm'), greet.name);

const Point = require('./modules_lib/class_export');
const p = new Point(2, 3);
console.log('class:', p.sum(), p instanceof Point, Point.origin().sum(), Point.name);
const Anon = require('./modules_lib/class_anon');
console.log('class:', new Anon(21).twice(), typeof Anon, new Anon(1) instanceof Anon);

const k = require('./modules_lib/exports_k');
console.log('exports.k:', k.answer, k.double(21), k.kinds, k.same, k.later, k.readBack);

var total = 1;
const label = 'main';
function helper(x) { return x * 100; }
function init() { return 'main init()'; }
function Counter() { this.n = -1; }
const same = require('./modules_lib/same_names');
console.log('same names:', helper(1), same.helper(1), label, same.label, total, same.total);
console.log('same names:', init(), same.init(), new Counter().n, new same.Counter().get(), same.exports_);

console.log('entry:', typeof module, typeof exports, module.exports === exports, typeof require, require('path') === require('node:path'));
module.exports = { entry: true };
exports.ignored = true;
console.log('entry:', JSON.stringify(module.exports), exports.ignored);

try {
  require('left-pad-zelm-missing');
  console.log('not reached');
} catch (e) {
  console.log('missing:', e.code, e.message.split('\n')[0], e instanceof Error);
}
try {
  require('./modules_lib/missing').load();
} catch (e) {
  console.log('missing in a dependency:', e.code, e.requireStack.length);
}

// __filename and __dirname are each module's own; require.main is the entry's module object.
const path = require('path');
const where = require('./modules_lib/where');
console.log('where:', path.basename(__filename), path.basename(__dirname), where.file, where.folder,
  path.dirname(__filename) === __dirname, path.isAbsolute(__filename), require('fs').existsSync(__filename));
console.log('main:', require.main === module, where.isMain, where.mainIsEntry(module), typeof require.main.exports);
function runIfMain() { console.log('run as the main module'); }
if (require.main === module) runIfMain();
