// Regular expressions: a tokenizer (one sticky pattern walked with exec) over about 1 MB of generated
// source text, then a global replace with a function, a split and a global match over the same text.
const words = ['let', 'total', 'count', 'value', 'index', 'name', 'items', 'result'];
const ops = ['+', '-', '*', '/', '==', '<=', '(', ')', ';', '='];
const parts = [];
let size = 0;
let seed = 12345;
while (size < 1000000) {
  seed = (seed * 1103515245 + 12345) % 2147483648;
  const k = seed % 7;
  let piece;
  if (k < 3) piece = words[seed % words.length] + (seed % 100);
  else if (k < 5) piece = String(seed % 100000) + (k === 4 ? '.' + (seed % 97) : '');
  else if (k === 5) piece = ops[seed % ops.length];
  else piece = '"s' + (seed % 1000) + '"';
  piece += seed % 11 === 0 ? '\n' : ' ';
  parts.push(piece);
  size += piece.length;
}
const text = parts.join('');
const token = /\s*(?:(\d+(?:\.\d+)?)|([A-Za-z_]\w*)|("(?:[^"\\]|\\.)*")|(==|<=|>=|!=|[-+*\/()=;<>]))/y;
const counts = [0, 0, 0, 0];
let m;
token.lastIndex = 0;
while (token.lastIndex < text.length && (m = token.exec(text)) !== null) {
  if (m[1] !== undefined) counts[0]++;
  else if (m[2] !== undefined) counts[1]++;
  else if (m[3] !== undefined) counts[2]++;
  else counts[3]++;
}
const renamed = text.replace(/\b([a-z]+)(\d+)\b/g, (all, word, digits) => word.toUpperCase() + digits.length);
const lines = text.split(/\n/);
const numbers = text.match(/\b\d+\.\d+\b/g);
console.log(text.length, counts, renamed.length, lines.length, numbers.length, /total7\b/.test(text));
