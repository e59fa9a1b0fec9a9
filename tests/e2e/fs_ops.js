// fs in a temporary folder under the working directory.
const fs = require('fs');
const path = require('path');
const dir = path.join('.', 'fs_ops_tmp');
console.log('exists before:', fs.existsSync(dir));
fs.mkdirSync(dir);
fs.mkdirSync(path.join(dir, 'sub', 'deeper'), { recursive: true });
console.log('exists after:', fs.existsSync(dir), fs.existsSync(path.join(dir, 'sub', 'deeper')));
const file = path.join(dir, 'note.txt');
fs.writeFileSync(file, 'first line\n');
fs.appendFileSync(file, 'second line\n');
fs.appendFileSync(file, 'unicode: h\u00e9llo \u20ac\n');
const text = fs.readFileSync(file, 'utf8');
console.log('read:', JSON.stringify(text));
console.log('lines:', text.split('\n').length);
const buf = fs.readFileSync(file);
console.log('buffer length:', buf.length, 'text length:', text.length);
console.log('buffer text:', buf.toString('utf8') === text);
fs.writeFileSync(path.join(dir, 'b.json'), JSON.stringify({ ok: true, n: [1, 2] }));
console.log('json back:', JSON.parse(fs.readFileSync(path.join(dir, 'b.json'), 'utf8')));
fs.writeFileSync(path.join(dir, 'a.txt'), '');
console.log('empty file:', JSON.stringify(fs.readFileSync(path.join(dir, 'a.txt'), 'utf8')));
console.log('readdir:', fs.readdirSync(dir).sort());
const st = fs.statSync(file);
console.log('stat file:', st.isFile(), st.isDirectory(), st.size);
const sd = fs.statSync(path.join(dir, 'sub'));
console.log('stat dir:', sd.isFile(), sd.isDirectory());
fs.unlinkSync(path.join(dir, 'a.txt'));
console.log('after unlink:', fs.existsSync(path.join(dir, 'a.txt')), fs.readdirSync(dir).sort());
try {
  fs.readFileSync(path.join(dir, 'missing.txt'), 'utf8');
} catch (e) {
  console.log('missing:', e.code);
}
fs.writeFileSync(file, 'overwritten');
console.log('overwrite:', fs.readFileSync(file, 'utf8'));
fs.rmSync(dir, { recursive: true, force: true });
console.log('cleaned:', fs.existsSync(dir));
