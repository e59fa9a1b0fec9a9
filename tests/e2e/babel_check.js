// Runs each e2e program after the same Babel transform that zelm applies and
// compares the output with the committed expectation. A difference here is a
// program that the transform itself changes, not a compiler fault.
//   node tests/e2e/babel_check.js [name...]
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawnSync } = require('child_process');

const here = __dirname;
const root = path.resolve(here, '../..');
const Babel = (function load() {
  const code = fs.readFileSync(path.join(root, 'babel.min.js'), 'utf8');
  const sandbox = { console: { log() {}, warn() {}, error() {}, info() {}, debug() {}, trace() {} } };
  sandbox.globalThis = sandbox;
  return require('vm').runInNewContext(code + '\n;Babel', sandbox);
})();
const transform = (src) =>
  Babel.transform(src, {
    sourceType: 'unambiguous',
    presets: [['env', { targets: { ie: '11' }, loose: true }]],
    assumptions: { iterableIsArray: false, skipForOfIteratorClosing: false },
    compact: false,
  }).code;

function mirror(srcDir, dstDir) {
  fs.mkdirSync(dstDir, { recursive: true });
  for (const entry of fs.readdirSync(srcDir, { withFileTypes: true })) {
    const from = path.join(srcDir, entry.name);
    const to = path.join(dstDir, entry.name);
    if (entry.isDirectory()) mirror(from, to);
    else if (entry.name.endsWith('.js') && entry.name !== 'babel_check.js') fs.writeFileSync(to, transform(fs.readFileSync(from, 'utf8')));
  }
}

const sideFile = (name, ext) => {
  const p = path.join(here, name + ext);
  return fs.existsSync(p) ? fs.readFileSync(p, 'utf8') : null;
};

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'zelm-babel-check-'));
mirror(here, path.join(tmp, 'src'));
const names = process.argv.length > 2 ? process.argv.slice(2)
  : fs.readdirSync(here).filter((f) => f.endsWith('.js') && f !== 'babel_check.js').map((f) => f.slice(0, -3));
let failures = 0;
for (const name of names) {
  const expected = sideFile(name, '.expected');
  if (expected === null) continue;
  const argsText = sideFile(name, '.args');
  const args = argsText === null ? [] : argsText.replace(/\n$/, '').split('\n');
  const env = Object.assign({}, process.env);
  for (const line of (sideFile(name, '.env') || '').split('\n')) {
    if (line) env[line.slice(0, line.indexOf('='))] = line.slice(line.indexOf('=') + 1);
  }
  const work = path.join(tmp, 'work-' + name);
  fs.mkdirSync(work);
  const stdinFile = path.join(here, name + '.stdin');
  const r = spawnSync('node', [path.join(tmp, 'src', name + '.js')].concat(args), {
    cwd: work, env, encoding: 'utf8',
    stdio: [fs.existsSync(stdinFile) ? fs.openSync(stdinFile, 'r') : 'ignore', 'pipe', 'pipe'],
  });
  const status = Number((sideFile(name, '.status') || '0').trim());
  const same = r.stdout === expected && r.status === status;
  if (!same) failures++;
  console.log((same ? 'same   ' : 'DIFFERS') + ' ' + name + (same ? '' : ' (status ' + r.status + ')'));
  if (!same && r.stdout !== expected) {
    const a = expected.split('\n');
    const b = r.stdout.split('\n');
    for (let i = 0; i < Math.max(a.length, b.length); i++) {
      if (a[i] !== b[i]) console.log('  - ' + a[i] + '\n  + ' + b[i]);
    }
  }
}
fs.rmSync(tmp, { recursive: true, force: true });
process.exit(failures ? 1 : 0);
