// Writes runtime_node_expected.inc: what Node 20 prints for the cases that the Node layer's unit tests build
// in C++ (runtime_node_inspect_test.cpp, runtime_node_format_test.cpp, runtime_node_path_test.cpp,
// runtime_node_buffer_test.cpp). Every case has a name; the C++ tests build the same value under that name.
//
//   node tests/runtime_node/gen_expected.js > tests/runtime_node/runtime_node_expected.inc
'use strict';
const util = require('util');
const path = require('path');

function withStack(err, stack) {
  Object.defineProperty(err, 'stack', { value: stack, enumerable: false, writable: true, configurable: true });
  return err;
}
function named(name) {
  const f = function () {};
  Object.defineProperty(f, 'name', { value: name });
  return f;
}
function instanceOf(name, props) {
  const C = named(name);
  return Object.assign(Object.create(C.prototype), props);
}
const range = (a, b) => Array.from({ length: b - a }, (_, i) => a + i);

// [name, value, inspect options (optional)]
const inspectCases = [
  ['num_int', 42],
  ['num_neg_zero', -0],
  ['num_float', 0.1 + 0.2],
  ['num_big', 1e21],
  ['num_small', 1e-7],
  ['num_nan', NaN],
  ['num_neg_inf', -Infinity],
  ['str_simple', 'hello'],
  ['str_single_quote', "it's"],
  ['str_both_quotes', 'a"b\'c'],
  ['str_all_quotes', 'a"b\'c`d'],
  ['str_escapes', 'tab\tnl\nnul\0bs\\ cr\r vt\v'],
  ['str_unicode', 'héllo ✓ 😀'],
  ['str_lone_surrogate', '\ud800x\udc00'],
  ['str_c1', 'a\x7f\x85b'],
  ['str_long_multiline', 'x'.repeat(20) + '\n' + 'y'.repeat(70)],
  ['str_long_newline_end', 'line one is long enough\nline two is also long enough to wrap the text\n'],
  ['bool_true', true],
  ['undef', undefined],
  ['null', null],
  ['sym', Symbol('desc')],
  ['sym_empty', Symbol()],
  ['arr_empty', []],
  ['arr_small', [1, 2, 3]],
  ['arr_mixed', [1, 'a', true, null, undefined]],
  ['arr_hole_middle', [1, , 3]],
  ['arr_holes_only', new Array(5)],
  ['arr_hole_first', [, 1]],
  ['arr_holes_two', [1, , , 4]],
  ['arr_7', range(1, 8)],
  ['arr_26', range(0, 26)],
  ['arr_101', range(0, 101)],
  ['arr_neg_floats', [-1.5, 2, -300, 4.25, 5, 6, 7, 8]],
  ['arr_strings_30', range(0, 30).map((i) => 's' + i)],
  ['arr_nested', [[1, [2, [3, [4]]]]]],
  ['arr_extra_key', Object.assign([1, 2], { foo: 'bar' })],
  ['arr_long_strings', ['a'.repeat(30), 'b'.repeat(30), 'c'.repeat(30)]],
  ['arr_objects', [{ id: 1, name: 'a' }, { id: 2, name: 'b' }]],
  ['obj_empty', {}],
  ['obj_simple', { a: 1, b: 'x' }],
  ['obj_keys', { 'b-c': 1, valid_id: 2, '1abc': 3, '': 4, 'it\'s': 5 }],
  ['obj_index_keys', { 1: 'a', 0: 'b', x: 'c' }],
  ['obj_nested', { a: { b: { c: { d: 1 } } } }],
  ['obj_nested_array', { a: { b: { c: [1, 2] } } }],
  ['obj_wide', { alpha: 'aaaaaaaa', beta: 'bbbbbbbb', gamma: 'cccccccc', delta: 'dddddddd', epsilon: 'eeeeeeee', zeta: 1 }],
  ['obj_null_proto', Object.assign(Object.create(null), { x: 1 })],
  ['obj_null_proto_empty', Object.create(null)],
  ['obj_class', instanceOf('Foo', { x: 1, y: 'two' })],
  ['obj_class_empty', instanceOf('Foo', {})],
  ['obj_getters', Object.defineProperties({}, {
    a: { get() { return 1; }, enumerable: true },
    b: { set(v) {}, enumerable: true },
    c: { get() { return 1; }, set(v) {}, enumerable: true },
  })],
  ['obj_symbol_key', { [Symbol('k')]: 1, plain: 2 }],
  ['obj_proto_key', Object.defineProperty({}, '__proto__', { value: 1, enumerable: true })],
  ['obj_fn_values', { f: named('f'), g: named('') }],
  ['obj_circular', (() => { const o = { name: 'o' }; o.self = o; return o; })()],
  ['obj_circular_nested', (() => { const a = { b: {} }; a.b.a = a; a.c = [a]; return a; })()],
  ['obj_two_circular', (() => { const a = {}; const b = { a }; a.b = b; a.self = a; return { a, b }; })()],
  ['obj_nested_multiline', { list: [{ id: 1, name: 'first item here' }, { id: 2, name: 'second item here' }], total: 2 }],
  ['obj_undefined_value', { a: undefined }],
  ['map_empty', new Map()],
  ['map_simple', new Map([['a', 1], ['b', { x: 1 }]])],
  ['set_simple', new Set([1, 'a', [1]])],
  ['set_empty', new Set()],
  ['map_deep', { a: { b: { m: new Map([[1, 2]]) } } }],
  ['weakmap', new WeakMap()],
  ['fn_named', named('foo')],
  ['fn_anon', named('')],
  ['fn_with_props', Object.assign(named('f'), { a: 1 })],
  ['err_no_frames', withStack(new Error('boom'), 'Error: boom')],
  ['err_frames', withStack(new Error('boom'), 'Error: boom\n    at f (x.js:1:1)\n    at g (x.js:2:2)')],
  ['err_props', Object.assign(withStack(new Error('boom'), 'Error: boom'), { code: 'E1' })],
  ['err_type', withStack(new TypeError('bad'), 'TypeError: bad')],
  ['err_in_obj', { e: withStack(new Error('boom'), 'Error: boom\n    at f (x.js:1:1)') }],
  ['err_empty_message', withStack(new Error(''), 'Error')],
  ['date_epoch', new Date(0)],
  ['date_invalid', new Date(NaN)],
  ['date_negative_year', new Date(-1e14)],
  ['date_in_obj', { when: new Date(1700000000000) }],
  ['boxed_number', new Number(3)],
  ['boxed_string', new String('ab')],
  ['boxed_boolean', new Boolean(false)],
  ['buffer_hi', Buffer.from('hi')],
  ['buffer_60', Buffer.alloc(60)],
  ['buffer_in_arr', [Buffer.from('x')]],
  ['buffer_extra', Object.assign(Buffer.from('hi'), { foo: 1 })],
  ['class_nested_multiline', instanceOf('Person', { name: 'Alice Anderson', age: 34, tags: ['admin', 'editor', 'viewer'], address: { city: 'Springfield', zip: '12345' } })],
  ['arr_objects_8', range(0, 8).map((i) => ({ id: i }))],
  ['arr_mixed_short', [1, 'a', 2, 'b', 3, 'c', 4, 'd']],
  ['obj_grouped_numbers', { values: range(0, 30), name: 'series' }],
  ['err_cause', (() => { const e = withStack(new Error('outer'), 'Error: outer'); Object.defineProperty(e, 'cause', { value: withStack(new Error('inner'), 'Error: inner'), enumerable: false, writable: true, configurable: true }); return e; })()],
  ['err_subclass', (() => { const C = named('MyError'); C.prototype = Object.create(Error.prototype, { constructor: { value: C, writable: true, configurable: true } }); const e = Object.setPrototypeOf(withStack(new Error('m'), 'Error: m'), C.prototype); return e; })()],
  ['sym_in_arr', [Symbol('a b'), Symbol.for('reg')]],
  ['str_newline_short', ['a\nb', 'tab\there']],
  ['num_various', [1e21, -1e-7, 123456789012345680000, -0, 0.000001, 2 ** 53]],
  ['arr_sparse_key', Object.assign([1, , 3], { k: 'v' })],
  ['obj_odd_keys', { '01': 1, 'é': 2, 'a b': 3, $x: 4, _y: 5, '-1': 6 }],
  ['set_of_objects', new Set([{ a: 1 }, [2]])],
  ['map_object_keys', new Map([[{ k: 1 }, 'v'], [[1], new Map([['deep', true]])]])],
  ['arr_in_arr_depth', [[[[1]]], [[[]]]]],
  ['boxed_string_prop', Object.assign(new String('ab'), { extra: 1 })],
  ['date_prop', Object.assign(new Date(0), { note: 'x' })],
  ['map_circular', (() => { const m = new Map(); m.set('self', m); return m; })()],
  ['arr_101_strings', range(0, 101).map((i) => 'item' + i)],
  ['obj_long_string_value', { description: 'x'.repeat(60), short: 1 }],
  ['nested_empty', { a: [], b: {}, c: new Map(), d: new Set(), e: [[]] }],
  ['obj_many_keys', Object.fromEntries(range(0, 30).map((i) => ['k' + i, i]))],
  ['colors_mixed', { a: 1, b: 's', c: null, d: undefined, e: [true], f: Symbol('x'), g: new Date(0), h: named('fn') }, { colors: true }],
  ['colors_grouped', range(0, 30), { colors: true }],
  ['colors_boxed', [new Number(1), new String('s')], { colors: true }],
  ['opt_depth0', { a: { b: 1 }, c: [1] }, { depth: 0 }],
  ['opt_depth_null', { a: { b: { c: { d: { e: 1 } } } } }, { depth: null }],
  ['opt_compact_false', { a: 1, b: [1, 2] }, { compact: false }],
  ['opt_compact_true', { a: 1, b: [1, 2], c: 'x'.repeat(70) }, { compact: true }],
  ['opt_break_infinity', { alpha: 'aaaaaaaa', beta: 'bbbbbbbb', gamma: 'cccccccc', delta: 'dddddddd', epsilon: 'eeeeeeee', zeta: 1 }, { breakLength: Infinity }],
  ['opt_sorted', { b: 1, a: 2, c: 3 }, { sorted: true }],
  ['opt_max_array', range(0, 10), { maxArrayLength: 3 }],
  ['opt_max_string', 'abcdefghij', { maxStringLength: 4 }],
  ['opt_getters', Object.defineProperty({}, 'a', { get() { return 7; }, enumerable: true }), { getters: true }],
  ['opt_numeric_separator', [1234567.891, -1000, 12], { numericSeparator: true }],
];

// [name, arguments of util.format]
const formatCases = [
  ['fmt_s', ['%s', 'a']],
  ['fmt_s_missing', ['%s:%s', 'a']],
  ['fmt_d_string', ['%d', '42']],
  ['fmt_i', ['%i', 42.9]],
  ['fmt_f', ['%f', '3.5']],
  ['fmt_j', ['%j', { a: 1, b: [1, 2] }]],
  ['fmt_j_circular', ['%j', (() => { const o = {}; o.o = o; return o; })()]],
  ['fmt_o', ['%o', [1]]],
  ['fmt_O', ['%O', { a: { b: { c: {} } } }]],
  ['fmt_c', ['%cstyled', 'color: red']],
  ['fmt_percent', ['100%% done']],
  ['fmt_percent_args', ['100%% %s', 'x']],
  ['fmt_s_neg_zero', ['%s', -0]],
  ['fmt_s_object', ['%s', { a: { b: 1 } }]],
  ['fmt_s_to_string', ['%s', instanceOf('Foo', {})]],
  ['fmt_s_array', ['%s', [1, [2, [3]]]]],
  ['fmt_s_null', ['%s %s', null, undefined]],
  ['fmt_extra', ['a', 1, 'b', { c: 2 }]],
  ['fmt_numbers', [1, 2]],
  ['fmt_unknown', ['%x %s', 1]],
  ['fmt_trailing_percent', ['a%', 1]],
  ['fmt_d_object', ['%d', {}]],
  ['fmt_only_string', ['plain %s']],
  ['fmt_string_args', ['x', 'y']],
  ['fmt_nested_string', [['it\'s']]],
  ['fmt_empty', []],
];

// [name, function name, arguments]
const pathCases = [
  ['join_basic', 'join', ['/a', 'b/../c', 'd.txt']],
  ['join_empty', 'join', []],
  ['join_dots', 'join', ['a', '', '.', '..', '..', 'b']],
  ['join_trailing', 'join', ['a/', 'b/']],
  ['join_only_empty', 'join', ['', '']],
  ['normalize_dots', 'normalize', ['/foo/bar//baz/asdf/quux/..']],
  ['normalize_rel_up', 'normalize', ['../../a/./b/']],
  ['normalize_empty', 'normalize', ['']],
  ['normalize_root', 'normalize', ['//..']],
  ['resolve_abs', 'resolve', ['/foo/bar', './baz']],
  ['resolve_second_abs', 'resolve', ['/foo/bar', '/tmp/file/']],
  ['resolve_up', 'resolve', ['/a/b', '../../../c']],
  ['relative_basic', 'relative', ['/data/orandea/test/aaa', '/data/orandea/impl/bbb']],
  ['relative_same', 'relative', ['/a/b', '/a/b']],
  ['relative_child', 'relative', ['/a', '/a/b/c']],
  ['relative_parent', 'relative', ['/a/b/c', '/a']],
  ['relative_root', 'relative', ['/', '/x']],
  ['dirname_basic', 'dirname', ['/a/b/c.txt']],
  ['dirname_trailing', 'dirname', ['/a/b/']],
  ['dirname_rel', 'dirname', ['file']],
  ['dirname_root', 'dirname', ['/']],
  ['dirname_double', 'dirname', ['//a']],
  ['basename_basic', 'basename', ['/a/b/c.txt']],
  ['basename_ext', 'basename', ['/a/b/c.txt', '.txt']],
  ['basename_ext_mismatch', 'basename', ['/a/b/c.txt', '.md']],
  ['basename_ext_whole', 'basename', ['c.txt', 'c.txt']],
  ['basename_trailing', 'basename', ['/a/b/']],
  ['basename_empty', 'basename', ['']],
  ['extname_basic', 'extname', ['index.html']],
  ['extname_double', 'extname', ['index.coffee.md']],
  ['extname_dot_end', 'extname', ['index.']],
  ['extname_none', 'extname', ['index']],
  ['extname_dotfile', 'extname', ['.index']],
  ['extname_dotfile_ext', 'extname', ['.index.md']],
  ['isabsolute_yes', 'isAbsolute', ['/x']],
  ['isabsolute_no', 'isAbsolute', ['x/y']],
  ['parse_abs', 'parse', ['/home/user/dir/file.txt']],
  ['parse_rel', 'parse', ['dir/.hidden']],
  ['parse_root', 'parse', ['/']],
  ['format_dir', 'format', [{ dir: '/home/user/dir', base: 'file.txt' }]],
  ['format_root', 'format', [{ root: '/', name: 'file', ext: 'txt' }]],
  ['format_name_only', 'format', [{ name: 'x', ext: '.js' }]],
];

// [name, string, encoding]: Buffer.from(string, encoding) as hex, then back to text in that encoding
const bufferCases = [
  ['utf8_ascii', 'hello', 'utf8'],
  ['utf8_multibyte', 'héllo ✓ 😀', 'utf8'],
  ['utf8_lone_surrogate', 'a\ud800b', 'utf8'],
  ['hex_even', '68656c6c6f', 'hex'],
  ['hex_odd', 'abc', 'hex'],
  ['hex_invalid', '12zz34', 'hex'],
  ['base64_padded', 'aGVsbG8gd29ybGQ=', 'base64'],
  ['base64_unpadded', 'aGVsbG8', 'base64'],
  ['base64_url_chars', '-_-_', 'base64'],
  ['base64_spaces', 'aGVs bG8=\n', 'base64'],
  ['base64url', 'aGVsbG8gd29ybGQ', 'base64url'],
  ['latin1', 'héllo\u0141', 'latin1'],
  ['binary', 'ÿþ', 'binary'],
  ['ascii', 'héllo', 'ascii'],
  ['utf16le', 'hé😀', 'utf16le'],
  ['ucs2', 'ab', 'ucs2'],
];

function cString(s) {
  let out = '"';
  for (const b of Buffer.from(s, 'utf8')) {
    if (b === 0x22) out += '\\"';
    else if (b === 0x5c) out += '\\\\';
    else if (b === 0x0a) out += '\\n';
    else if (b >= 0x20 && b < 0x7f) out += String.fromCharCode(b);
    else out += '\\' + b.toString(8).padStart(3, '0');
  }
  return out + '"';
}

const lines = ['// Generated by gen_expected.js from Node ' + process.version + '; do not edit.', ''];
lines.push('static const ExpectedText kInspectExpected[] = {');
for (const [name, value, opts] of inspectCases) {
  lines.push(`    {${cString(name)}, ${cString(opts ? util.inspect(value, opts) : util.inspect(value))}},`);
}
lines.push('};', '');
lines.push('static const ExpectedText kFormatExpected[] = {');
for (const [name, args] of formatCases) lines.push(`    {${cString(name)}, ${cString(util.format(...args))}},`);
lines.push('};', '');
lines.push('static const ExpectedText kPathExpected[] = {');
for (const [name, fn, args] of pathCases) {
  const r = path[fn](...args);
  lines.push(`    {${cString(name)}, ${cString(typeof r === 'string' ? r : util.inspect(r))}},`);
}
lines.push('};', '');
lines.push('// hex of the bytes, then the bytes decoded again in the same encoding');
lines.push('static const ExpectedBytes kBufferExpected[] = {');
for (const [name, s, enc] of bufferCases) {
  const b = Buffer.from(s, enc);
  lines.push(`    {${cString(name)}, ${cString(b.toString('hex'))}, ${cString(b.toString(enc))}},`);
}
lines.push('};', '');
process.stdout.write(lines.join('\n'));
