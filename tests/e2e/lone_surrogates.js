// Strings holding lone surrogates reach the program unchanged.
var high = '\uD800';
var low = "\uDC00";
var pair = '\uD83D\uDE00';
var mixed = 'a\uDBFFb' + low;
console.log(high.length, high.charCodeAt(0), low.charCodeAt(0));
console.log(pair.length, pair.codePointAt(0), pair === '\u{1F600}');
console.log(mixed.length, mixed.charCodeAt(1), mixed.charCodeAt(3));
console.log(JSON.stringify([high, low, mixed]));
console.log((high + low).length, (high + low).charCodeAt(1));
var keys = {};
keys[high] = 1;
keys['\uD800'] += 1;
console.log(keys[high], Object.keys(keys)[0].charCodeAt(0));
