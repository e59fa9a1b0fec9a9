// Regular-expression literals (one compiled pattern per site, a new object per evaluation) and the
// RegExp and typed-array constructors as globals.
var words = [];
for (var i = 0; i < 2; i++) words.push('a-b c'.split(/[-\s]/));
var re = RegExp('x+', 'g');
var bytes = new Uint8Array(4);
var copy = Uint8Array.from([1, 2]);
console.log(words, re instanceof RegExp, ArrayBuffer.isView(bytes), copy, /(\d{4})/.exec('in 2024'));
