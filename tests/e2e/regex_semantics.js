// RegExp semantics: lastIndex with g and y, split and replace edge cases, the constructor and its
// errors, flags, how values print, a RegExp whose class replaces exec, and strings of both widths.

// ---- lastIndex ----
var i;
var g = /o/g;
var seen = [];
for (i = 0; i < 4; i++) seen.push(g.test('foo') + '@' + g.lastIndex);
console.log('global test:', seen);
var y = /a/y;
seen = [];
for (i = 0; i < 4; i++) seen.push(y.test('aab') + '@' + y.lastIndex);
console.log('sticky test:', seen);
var gy = /a/gy;
console.log('sticky global replace:', 'aaba'.replace(gy, '-'), 'baa'.replace(gy, '-'), gy.lastIndex);
console.log('sticky match:', 'aaba'.match(/a/gy), 'xa'.match(/a/y));
var plain = /b/;
plain.lastIndex = 7;
console.log('non-global ignores lastIndex:', plain.exec('abc').index, plain.lastIndex);
var past = /a/g;
past.lastIndex = 10;
console.log('past the end:', past.exec('aaa'), past.lastIndex);
var r = /\d/g;
r.lastIndex = 2;
console.log('match resets:', '1a2b3'.match(r), r.lastIndex, 'search keeps:', (r.lastIndex = 3, '1a2b3'.search(r)), r.lastIndex);
var empty = /(?:)/g;
console.log('empty matches:', 'abc'.replace(empty, '.'), 'abc'.match(empty).length, 'abc'.split(empty));

// ---- split ----
console.log('split limit:', 'a1b2c3'.split(/\d/, 2), 'a1b2c3'.split(/\d/, 0), 'a,b'.split(/,/, -1));
console.log('split captures:', 'a1b22c'.split(/(\d)+/), '2024-05-06'.split(/(-)/), 'ab'.split(/(x)?/));
console.log('split edges:', ''.split(/,/), ''.split(/(?:)/), ',a,'.split(/,/), 'abc'.split(/$/), 'a\nb'.split(/^/m));
console.log('split string:', 'a--b'.split('-'), 'abc'.split(''), 'abc'.split(), 'a b'.split(' ', 1));

// ---- replace ----
console.log('patterns:', 'abc'.replace(/b/, "[$`|$&|$'|$$|$]"), 'abc'.replace(/(b)/, '$1$2$01$00$10'));
console.log('two digits:', 'abcdefghijk'.replace(/(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)/, '$11-$10-$1'));
console.log('named missing:', 'ab'.replace(new RegExp('(?<x>a)'), '[$<x>|$<y>|$<x]'), 'ab'.replace(/(a)/, '[$<x>]'));
var calls = [];
var replaced = 'a1b22'.replace(/([a-z])(\d+)?/g, function (m, letter, digits, offset, str) {
  calls.push([m, letter, digits, offset, str]);
  return '<' + letter.toUpperCase() + (digits ? digits.length : 0) + '>';
});
console.log('replacer:', replaced, calls);
console.log('replacer value:', 'x'.replace(/x/, function () { return 42; }), 'x'.replace(/x/, function () {}));
console.log('string pattern:', 'a.b.c'.replace('.', '$&$&'), 'aaa'.replace('a', function (m, at) { return at; }));

// ---- the constructor, flags, source ----
console.log('ctor:', new RegExp('a/b', 'gi'), RegExp('x'), new RegExp(/ab/g), new RegExp(/ab/g, 'm'), new RegExp(), new RegExp('\n'));
var lit = /q/g;
console.log('same object:', RegExp(lit) === lit, new RegExp(lit) === lit, RegExp(lit, 'g') === lit);
console.log('flags:', new RegExp('a', 'dgimsuy').flags, /a/gim.global, /a/.sticky, new RegExp('a', 'd').hasIndices, new RegExp('a', 's').dotAll);
console.log('source:', /a\/b[/]/.source, new RegExp('[/]/').source, new RegExp('').source, String(new RegExp('a', 'g')));
console.log('prototype:', RegExp.prototype.source, RegExp.prototype.flags, RegExp.prototype.global, RegExp.prototype.toString());
var errs = [];
var bad = [['('], ['a', 'gg'], ['a', 'z'], ['[b-a]'], ['*']];
for (i = 0; i < bad.length; i++) {
  try {
    new RegExp(bad[i][0], bad[i][1]);
  } catch (e) {
    errs.push(e.name + ' ' + (e instanceof SyntaxError) + ' ' + e.message.slice(0, 35));
  }
}
console.log('errors:', errs);
try { 'x'.matchAll(/x/); } catch (e) { console.log('matchAll:', e.name, e.message); }
try { 'x'.replaceAll(/x/, 'y'); } catch (e) { console.log('replaceAll:', e.name, e.message); }
try { RegExp.prototype.exec.call({}, 'x'); } catch (e) { console.log('exec:', e.name); }

// ---- how regular expressions print ----
var withProp = /p/g;
withProp.extra = 1;
console.log('print:', /a/g, [/x/i, { r: /y/m }], { nested: { re: new RegExp('z', 'y') } }, withProp);
console.log('json:', JSON.stringify({ r: /a/, list: [/b/] }), String(/c/gi), '' + /d/, typeof /e/);
console.log('tags:', Object.prototype.toString.call(/a/), /a/ instanceof RegExp, /a/.constructor === RegExp);
console.log('exec result:', /(a)(z)?/.exec('xa'), new RegExp('(?<n>b)', 'd').exec('ab'));

// ---- a RegExp class that replaces exec: the string methods call it ----
var base = RegExp.prototype;
function Tagged(src, flags) {
  var re = RegExp(src, flags);
  Object.setPrototypeOf(re, Tagged.prototype);
  return re;
}
Tagged.prototype = Object.create(base, { constructor: { value: Tagged, writable: true, configurable: true } });
Object.setPrototypeOf(Tagged, RegExp);
var execCalls = 0;
Tagged.prototype.exec = function (s) {
  execCalls++;
  var m = base.exec.call(this, s);
  if (m) m.tag = 'T' + m.index;
  return m;
};
var t = new Tagged('\\d', 'g');
console.log('subclass replace:', 'a1b2'.replace(t, '<$&>'), execCalls, t instanceof RegExp, t instanceof Tagged);
console.log('subclass split:', 'a1b2c'.split(new Tagged('\\d', '')), 'subclass test:', new Tagged('b', '').test('abc'));
var tags = [];
var tagIt = 'x1y2'.matchAll(new Tagged('\\d', 'g'));
var st;
while (!(st = tagIt.next()).done) tags.push(st.value.tag);
console.log('subclass matchAll:', tags, 'subclass match:', 'k9'.match(new Tagged('\\d', '')).tag);

// ---- strings of both widths ----
var wide = 'Ωmega ωmega — 世界 😀 end';
console.log('wide:', wide.match(/\w+/g), wide.search(/世/), wide.replace(/—/, '-'), wide.split(/\s/).length);
console.log('wide groups:', /(ω)(m\w+)/i.exec(wide), 'ÀÉÎ'.replace(/[À-Ï]/g, function (c) { return c.charCodeAt(0) + ','; }));
console.log('emoji:', '😀😀'.split(/(?:)/).length, '😀😀'.split(new RegExp('', 'u')).length, new RegExp('^.$', 'u').test('😀'), /^.$/.test('😀'));
console.log('latin1:', 'café'.replace(/é/, 'e'), /CAFÉ/i.test('café'), 'naïve'.match(/[^a-z]/)[0]);
console.log('indices:', new RegExp('(b+)', 'd').exec('aΩbbc').indices[1], /b/.exec('aΩb').index);
console.log('case classes:', 'ÀÉÎ àéî'.match(new RegExp('[à-ÿ]+', 'gi')), new RegExp('[A-Z]+', 'iu').exec('abc\u212a')[0],
  'Σσς'.match(new RegExp('[σ]', 'gi')), new RegExp('[a\\-z]+', 'u').exec('--a-z')[0], /[^a]/i.test('A'));
var firsts = [['\\bfoo', 'g', 'xfoo foo'], ['a{0,2}b', 'g', 'xb aab'], ['[\\]a]+', 'g', 'x]a]'], ['[-a]b', 'g', '-b ab'],
  ['A', 'gi', 'xa A'], ['k', 'giu', 'x\u212aK'], ['\\d\\.\\d', 'g', 'a1.5 b2.7'], ['[ks]', 'giu', '\u017f\u212a'], ['\\Bo+', 'g', 'oo boo']];
console.log('first letters:', firsts.map(function (f) { return JSON.stringify(f[2].match(new RegExp(f[0], f[1]))); }).join(' '));
// The legacy statics of RegExp tell the last match of any expression (showdown reads RegExp.$1).
console.log(JSON.stringify([RegExp.$1, RegExp.lastMatch, RegExp.input, RegExp['$`']]));
'a1b2c'.split(/(\d)/); console.log(JSON.stringify([RegExp.$1, RegExp.lastMatch, RegExp.input]));
'xAyBz'.replace(/([A-Z])/g, 'm'); console.log(JSON.stringify([RegExp.$1, RegExp.lastMatch, RegExp.leftContext, RegExp.rightContext]));
/(q)/.test('none'); console.log(RegExp.$1);
'k=v'.match(/(\w)=(\w)/); console.log(RegExp.$1, RegExp.$2, RegExp.$3 === '', RegExp['$+'], RegExp['$&'], RegExp['$_']);
[...'a1b2'.matchAll(/\d/g)]; console.log(RegExp.lastMatch);
'abc'.search(/b/); console.log(RegExp.lastMatch, RegExp.leftContext, RegExp["$'"]);
/(a)|(b)/.exec('b'); console.log(JSON.stringify([RegExp.$1, RegExp.$2, RegExp.lastParen]));
/(1)(2)(3)(4)(5)(6)(7)(8)(9)(10)/.exec('12345678910'); console.log(RegExp.$9, RegExp.lastParen);
RegExp.input = 'changed'; RegExp.$1 = 'x'; console.log(RegExp.input, RegExp.$1, RegExp.$_);
let s = ''; while (/(¨(K|G)(\d+)\2)/.test('pre¨G12G')) { s = RegExp.$2 + RegExp.$3; break; } console.log(s);
console.log(Object.getOwnPropertyNames(RegExp));
console.log(Object.getOwnPropertyDescriptor(RegExp, '$1'));

// Literals keep their flags, names and patterns as written.
console.log(/a.b/s.test('a\nb'), /x/s.flags, /x/u.flags, /x/gimsuy.flags, /x/su.dotAll, /x/u.unicode, String(/x/s));
console.log(/^.$/u.test('😀'), /^.$/.test('😀'), /\u{1F600}/u.source, /\p{Lu}+/u.exec('abcDEF')[0]);
const dated = /(?<year>\d{4})-(?<mon>\d{2})/.exec('on 2024-05!');
console.log(dated.groups, String(/(?<year>\d{4})/), '2024-05'.replace(/(?<y>\d+)-(?<m>\d+)/, '$<m>/$<y>'));
const sticky = /a/y; sticky.lastIndex = 1; console.log(sticky.test('ba'), sticky.lastIndex, sticky.source, sticky.flags);
