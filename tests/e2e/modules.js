// require() of relative modules: module.exports objects, single exports and functions across modules.
const geometry = require('./modules_lib/geometry');
const counter = require('./modules_lib/counter.js');
const greet = require('./modules_lib/greet');
const { clamp, VERSION } = require('./modules_lib/util');

console.log('geometry:', geometry.area(3, 4), geometry.perimeter(3, 4), geometry.UNIT);
console.log('counter:', counter.next(), counter.next(), counter.next(), counter.current());
console.log('greet:', greet.hello('zelm'), greet.shout('hi'));
console.log('util:', clamp(15, 0, 10), clamp(-3, 0, 10), clamp(4, 0, 10), VERSION);
console.log('shared:', require('./modules_lib/counter').current(), require('./modules_lib/util') === require('./modules_lib/util.js'));
console.log('describe:', geometry.describe(2, 5));
console.log('keys:', Object.keys(geometry).sort());

// Files found as Node finds them: .json data, a folder's index.js or its package.json "main", any
// extension written out in full; the file wins over the folder of the same name.
const settings = require('./modules_lib/settings.json');
console.log('json:', settings, require('./modules_lib/settings.json') === settings);
console.log('file before folder:', require('./modules_lib/settings') === settings);
console.log('folder:', require('./modules_lib/settings/'), require('./modules_lib/widget'), require('./modules_lib/plain.cjs'));
