// Parameters and locals named like a built-in module (path, url, util, os) or like process and console
// are their own values; the module-level names bound by require stay the modules.
'use strict';
const path = require('path');
const url = require('url');
const util = require('util');
const os = require('os');
function ext(path) { return path.replace(/^.*\./, ''); }
const parse = (url) => url.split('?')[0];
class Fmt { format(util) { return util.format('x'); } }
function tmp(os) { return os.tmpdir; }
function withProcess(process) { return [process.cwd, process.argv, process.env.HOME]; }
function withConsole(console) { return console.log('shadowed'); }
function outer(process) { return () => process.exit(); }
console.log(ext('a/b.json'), parse('http://x/y?q=1'), new Fmt().format({ format: (s) => 'F' + s }), tmp({ tmpdir: 'T' }));
console.log(withProcess({ cwd: 'C', argv: 'A', env: { HOME: 'H' } }), withConsole({ log: (s) => 'L:' + s }), outer({ exit: () => 'E' })());
console.log(path.extname('q.txt'), typeof url.parse, util.format('%d', 42), typeof os.platform(), typeof process.cwd(), process.argv.length > 1);
{ const path = { join: () => 'block' }; console.log(path.join('a')); }
try { const util = { inspect: () => 'mine' }; console.log(util.inspect(1)); } catch (e) {}
