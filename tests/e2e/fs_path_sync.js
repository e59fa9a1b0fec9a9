// fs and path as Node programs use them (sync forms): withFileTypes entries, errors with their codes.
const fs = require('fs');
const path = require('path');
const dir = path.join(require('os').tmpdir(), 'zelm-fs-path-sync-' + process.pid);
fs.mkdirSync(dir, { recursive: true });
fs.writeFileSync(path.join(dir, 'a.txt'), 'hello\nworld\n');
fs.appendFileSync(path.join(dir, 'a.txt'), 'more');
console.log(fs.readFileSync(path.join(dir, 'a.txt'), 'utf8').split('\n'), fs.readFileSync(path.join(dir, 'a.txt')).length);
fs.mkdirSync(path.join(dir, 'sub', 'deep'), { recursive: true });
fs.writeFileSync(path.join(dir, 'sub', 'j.json'), JSON.stringify({ k: [1, 2] }));
console.log(JSON.parse(fs.readFileSync(path.join(dir, 'sub', 'j.json'), 'utf8')), fs.existsSync(path.join(dir, 'nope')), fs.readdirSync(dir).sort());
const st = fs.statSync(path.join(dir, 'a.txt')); console.log(st.isFile(), st.isDirectory(), st.size, typeof st.mtimeMs, st.mtime instanceof Date);
fs.renameSync(path.join(dir, 'a.txt'), path.join(dir, 'b.txt')); fs.copyFileSync(path.join(dir, 'b.txt'), path.join(dir, 'c.txt'));
console.log(fs.readdirSync(dir, { withFileTypes: true }).map(d => d.name + (d.isDirectory() ? '/' : '')).sort());
try { fs.readFileSync(path.join(dir, 'missing.txt')); } catch (e) { console.log(e.code, e.syscall, e.errno, e.message.replace(dir, 'DIR')); }
fs.unlinkSync(path.join(dir, 'b.txt')); fs.rmSync(path.join(dir, 'sub'), { recursive: true, force: true }); fs.unlinkSync(path.join(dir, 'c.txt'));
console.log(fs.readdirSync(dir));
console.log(path.posix === path || typeof path.posix, path.delimiter);
fs.rmdirSync(dir);
try { fs.nope(); } catch (e) { console.log(e.name, e.message); }
