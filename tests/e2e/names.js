// JavaScript names that C++, the C library or the runtime already use, and
// names that differ only in characters C++ does not take.
var NULL = 'null-ish', errno = 2, EOF = -1, FILE = 'file.txt', size_t = 8;
var JsValue = { kind: 'value' }, JsOwned = [1, 2];
var __v = 'v', __ev_0_1 = 'ev', __LINE__ = 42, JS_UNDEFINED = 'undef', qor_g_console = 'console?';
var π = 3.14159, Ω = 'ohm', $_ = 'dollar-underscore', _$ = 'underscore-dollar', __ = 'two';
var mod_main_module = 'not the module', int_js = 'int_js', int = 'int', $free = 'dollar free', _free = 'underscore free';
function js_add(a, b) { return 'js_add(' + a + ', ' + b + ')'; }
function main() { return 'main()'; }
function EXIT_SUCCESS(stdin, stdout) { return stdin + stdout; }
function Map(size_t) { return 'my Map ' + size_t; }

console.log(NULL, errno, EOF, FILE, size_t);
console.log(JsValue.kind, JsOwned.length, __v, __ev_0_1, __LINE__, JS_UNDEFINED, qor_g_console);
console.log(π, Ω, $_, _$, __, mod_main_module, int_js, int, $free, _free);
console.log(js_add(1, 2), main(), EXIT_SUCCESS(3, 4), Map(5));

// The same names as locals, parameters and inner functions.
function local(NULL, errno) {
  var EOF = NULL + errno, FILE = [EOF];
  var π = 'inner π';
  function JS_NULL(x) { return "inner JS_NULL " + x; }
  var size_t = function (n) { return n * 2; };
  return [EOF, FILE.length, π, JS_NULL(1), size_t(21)].join(' ');
}
console.log(local(10, 20));
var obj = { NULL: 1, π: 2, $_: 3 };
console.log(Object.keys(obj).join(','), obj.π + obj.$_);
