// Strings and their methods.
const s = 'Hello, World';
console.log('length:', s.length, ''.length);
console.log('index:', s[0], s[7], s.charAt(4), s.charCodeAt(0), s[100]);
console.log('case:', s.toUpperCase(), s.toLowerCase());
console.log('find:', s.indexOf('o'), s.lastIndexOf('o'), s.indexOf('z'), s.includes('World'), s.includes('world'));
console.log('ends:', s.startsWith('Hell'), s.endsWith('ld'), s.startsWith('World', 7));
console.log('slice:', s.slice(7), s.slice(-5), s.slice(0, 5), s.slice(3, -3), s.substring(5, 1), s.substr(7, 3));
console.log('trim:', '[' + '  pad  '.trim() + ']', '[' + '  pad  '.trimStart() + ']', '[' + '  pad  '.trimEnd() + ']');
console.log('pad:', '5'.padStart(3, '0'), 'ab'.padEnd(5, '-') + '|', 'abc'.padStart(2), 'x'.padStart(4));
console.log('repeat:', 'ab'.repeat(3), '-'.repeat(0) + '|');
console.log('split:', 'a,b,,c'.split(','), 'abc'.split(''), 'a b c'.split(' ', 2), 'none'.split(','));
console.log('replace:', 'aaa'.replace('a', 'b'), 'aaa'.replaceAll('a', 'b'), 'x-y-z'.split('-').join('+'));
console.log('concat:', 'a'.concat('b', 'c'), 'n' + 1 + 2, 1 + 2 + 'n', 'x' + null + undefined + true);
console.log('template:', `sum=${1 + 2} str=${'q'} arr=${[1, 2]} obj=${{}}`);
console.log('compare:', 'a' < 'b', 'B' < 'a', 'abc' === 'abc', 'a'.localeCompare('b'));
console.log('code:', String.fromCharCode(72, 105), 'é'.length, 'é'.charCodeAt(0), '€'.codePointAt(0));
console.log('unicode:', 'héllo wörld'.toUpperCase(), 'ÅÄÖ'.toLowerCase(), '日本語'.length, '日本語'[1]);
console.log('escape:', 'tab\there', 'quote"s', "it's", 'back\\slash');
console.log('String():', String(123), String(true), String(null), String(undefined), String([1, [2, 3]]), String({}));
console.log('at:', 'abc'.at(-1), 'abc'.at(0));
console.log('json-ish:', JSON.stringify('line\nbreak "q"'));
const words = ['delta', 'alpha', 'charlie', 'bravo'];
console.log('sorted:', words.slice().sort().join(' '));
console.log('joined:', words.map(w => w[0].toUpperCase() + w.slice(1)).join(', '));

// Unicode normalization in every form
const composed = 'ñ café Å ﬁ 😀 \u1E9B\u0323';
for (const form of [undefined, 'NFC', 'NFD', 'NFKC', 'NFKD']) {
  const n = composed.normalize(form);
  console.log('normalize', form, n.length, [...n].map((c) => c.codePointAt(0).toString(16)).join(' '));
}
console.log('normalize equal', 'e\u0301'.normalize() === 'é', 'é'.normalize('NFD') === 'e\u0301');

// A template converts each value as String() does (toString before valueOf), one value at a time.
const money = { valueOf() { return 100; }, toString() { return '$1.00'; } };
console.log(`${money}`, `cost: ${money}!`, 'plus: ' + money, ''.concat(money, money));
const trail = [];
const noted = (v) => ({ toString() { trail.push('str ' + v); return String(v); } });
const pick = (v) => { trail.push('eval ' + v); return noted(v); };
console.log(`${pick(1)}-${pick(2)}`, trail.join(', '));
try { console.log(`${Symbol('s')}`); } catch (e) { console.log(e.constructor.name, e.message); }
console.log(`${null} ${undefined} ${[1, [2, 3]]} ${{}} ${-0} ${1e21}`);
// escape and unescape, still used by old libraries (crypto-js reads UTF-8 through them).
for (const s of ['abc XYZ 09 @*_+-./', 'ä€😀\u0000~!', '%', '%4', '%zz%41%u0041%u00e4%U0041%u12']) {
  console.log(JSON.stringify(escape(s)), JSON.stringify(unescape(escape(s))), JSON.stringify(unescape(s)));
}
console.log(escape(), unescape(), escape(12.5), escape.length, unescape.name, decodeURIComponent(escape('a b')));
console.log(unescape(encodeURIComponent('héllo')).length, decodeURIComponent(escape(unescape(encodeURIComponent('héllo')))));
// Case mapping by the full Unicode tables (one letter may become several; a final sigma), and well-formed strings.
const caseWords = ['ǅ', 'İstanbul', 'ΟΔΟΣ ΟΔΟΣ.', 'Σ', 'ΑΣ΄Β', 'straße', 'ﬁ', 'ŉ', 'Ǆǅǆ', 'ΐ', '𐐀𐐨', 'a\ud800b', 'ÀÉÎÕÜ àéîõü', 'ÿŸ', 'Ωmega', 'ΣΑΣ', 'aΣ\u0301 b', 'Ⅻ ⓐ', 'ǰ', 'ﬀ'];
for (const w of caseWords) console.log(JSON.stringify([w.toLowerCase(), w.toUpperCase(), w.toLocaleLowerCase(), w.toLocaleUpperCase()]));
console.log('ß'.toUpperCase().length, 'İ'.toLowerCase().length, 'abc'.toUpperCase(), 'ABC'.toLowerCase());
for (const s of ['abc', 'a\ud800', '\udc00x', '😀', '\ud83d\ude00\ud83d', '', 'x\ud800\ud800y\udfff']) console.log(s.isWellFormed(), JSON.stringify(s.toWellFormed()), s.toWellFormed().length);
console.log(String.prototype.isWellFormed.call(12), 'q'.toWellFormed === String.prototype.toWellFormed);
// String() gives the text itself: lone surrogates and NULs stay as they are.
console.log(String('\ud83d').charCodeAt(0), String('\ude00x').charCodeAt(0), JSON.stringify(String('a\ud800')), String('a\0b').length,
  String(['\ud800', 1]).charCodeAt(0), String(Symbol('s')), String({ toString() { return 'ts'; } }));
