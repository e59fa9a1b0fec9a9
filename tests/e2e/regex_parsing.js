// Parsing with regular expressions: a tokenizer on a sticky pattern, a CSV line parser, a date
// reformatter, a log scanner; named groups, lookbehind, backreferences and Unicode properties.

// ---- tokenizer: one sticky pattern, lastIndex moves the cursor ----
var TOKEN = new RegExp('\\s*(?:(\\d+(?:\\.\\d+)?)|([A-Za-z_]\\w*)|(==|!=|<=|>=|[-+*/()=<>;]))', 'y');
function tokenize(src) {
  var out = [];
  TOKEN.lastIndex = 0;
  while (TOKEN.lastIndex < src.length) {
    var start = TOKEN.lastIndex;
    var m = TOKEN.exec(src);
    if (m === null) {
      if (/^\s*$/.test(src.slice(start))) break;
      out.push('error@' + start);
      break;
    }
    if (m[1] !== undefined) out.push('num:' + m[1]);
    else if (m[2] !== undefined) out.push('id:' + m[2]);
    else out.push('op:' + m[3]);
  }
  return out;
}
console.log('tokens:', tokenize('x1 = (y + 42.5) * 3;'));
console.log('tokens cmp:', tokenize('a<=b != c'));
console.log('tokens bad:', tokenize('a = 3 # 4'));
console.log('tokens trailing space:', tokenize('n  '));

// ---- CSV: quoted fields with doubled quotes, a global pattern walked with exec ----
var FIELD = /(?:^|,)(?:"((?:[^"]|"")*)"|([^,]*))/g;
function parseCsvLine(line) {
  var fields = [];
  FIELD.lastIndex = 0;
  var m;
  while ((m = FIELD.exec(line)) !== null) {
    fields.push(m[1] !== undefined ? m[1].replace(/""/g, '"') : m[2]);
    if (FIELD.lastIndex === line.length) break;
  }
  return fields;
}
console.log('csv:', parseCsvLine('name,"Smith, John",42,"say ""hi""",'));
console.log('csv plain:', parseCsvLine('a,b,,c'));
console.log('csv one:', parseCsvLine('"only"'));
var rows = 'id;qty\n1;5\n2;7\r\n3;11'.split(/\r?\n/).map(function (l) { return l.split(/;/); });
console.log('rows:', rows);

// ---- dates: named groups in replacement patterns and in replacer functions ----
var ISO = new RegExp('(?<y>\\d{4})-(?<m>\\d{2})-(?<d>\\d{2})', 'g');
var text = 'Released 2024-03-15, patched 2024-04-01.';
console.log('dates $<>:', text.replace(ISO, '$<d>/$<m>/$<y>'));
console.log('dates fn:', text.replace(ISO, function (match, y, m, d, offset, whole, groups) {
  return groups.m + '.' + groups.d + '.' + y.slice(2) + '@' + offset + '/' + whole.length;
}));
console.log('dates numbered:', text.replace(/(\d{4})-(\d{2})-(\d{2})/g, '$3.$2.$1'));
var first = ISO.exec(text);
console.log('dates exec:', first.index, first.groups, ISO.lastIndex);
ISO.lastIndex = 0;
var all = [];
var it = text.matchAll(ISO);
var step;
while (!(step = it.next()).done) all.push(step.value.groups.y + step.value.groups.m + '@' + step.value.index);
console.log('dates matchAll:', all, ISO.lastIndex);

// ---- a log scanner: match, search, test, lookbehind and backreferences ----
var log = 'INFO start\nWARN disk 91%\nERROR code=E42 at db\nINFO price $17 and $250\nWARN retry';
console.log('levels:', log.match(/^[A-Z]+/gm));
console.log('first error at:', log.search(/^ERROR/m), 'none:', log.search(/^FATAL/m));
console.log('has warn:', /WARN/.test(log), /warn/.test(log), /warn/i.test(log));
console.log('prices:', log.match(new RegExp('(?<=\\$)\\d+', 'g')));
console.log('not after $:', '$5 7 $9 11'.match(new RegExp('(?<!\\$)\\b\\d+', 'g')));
console.log('codes:', log.match(/code=(\w+)/)[1], log.match(/nothing/));
console.log('doubled words:', 'this is is a test test ok'.match(/\b(\w+) \1\b/g));
var quoted = new RegExp('(?<q>[\'"])(.*?)\\k<q>', 'g');
console.log('quoted:', 'say "hi" and \'bye\' "x\'y"'.replace(quoted, '<$2>'));
console.log('letters:', 'naïve café déjà 42'.match(new RegExp('\\p{L}+', 'gu')));
console.log('upper:', new RegExp('^\\p{Lu}', 'u').test('Élan'), new RegExp('^\\p{Lu}', 'u').test('élan'));
console.log('greek:', 'αβγ δε'.split(/\s/), 'Σίσυφος'.replace(/σ/gi, 's'));

// ---- words and case ----
var words = 'The quick brown fox jumps over the lazy dog'.split(/\s+/);
console.log('long words:', words.filter(function (w) { return /^\w{5,}$/.test(w); }));
console.log('title:', 'hello wide world'.replace(/\b\w/g, function (c) { return c.toUpperCase(); }));
console.log('camel:', 'background-color-top'.replace(/-(\w)/g, function (all, c) { return c.toUpperCase(); }));
console.log('snake:', 'someLongName'.replace(/[A-Z]/g, function (c, at) { return (at ? '_' : '') + c.toLowerCase(); }));
console.log('trim all:', '  a   b  c '.replace(/^\s+|\s+$/g, '').replace(/\s+/g, ' '));
console.log('replaceAll:', 'a.b.c'.replaceAll('.', '/'), 'x-y-z'.replaceAll(/-/g, '+'));
console.log('escape:', 'a+b*c'.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'));
