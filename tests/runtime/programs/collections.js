var words = 'the quick brown fox jumps over the lazy dog the end'.split(' ');
var counts = new Map();
for (var i = 0; i < words.length; i++) {
  var w = words[i];
  counts.set(w, (counts.get(w) || 0) + 1);
}
var entries = Array.from(counts.entries()).sort(function (a, b) { return b[1] - a[1] || (a[0] < b[0] ? -1 : 1); });
console.log(JSON.stringify(entries.slice(0, 3)));
var uniq = new Set(words);
console.log(uniq.size, uniq.has('fox'), uniq.has('cat'));
var total = [1, 2, 3, 4, 5].map(function (x) { return x * x; }).filter(function (x) { return x % 2; }).reduce(function (a, b) { return a + b; }, 0);
console.log(total);
var obj = { b: 2, a: 1, 10: 'ten', 2: 'two' };
console.log(Object.keys(obj).join(','), JSON.stringify(Object.entries(obj)));
var s = '';
for (var j = 0; j < 5; j++) s += j + (j < 4 ? '-' : '');
console.log(s, s.length, s.toUpperCase(), s.replace('-', '+'), s.split('-').reverse().join(''));
console.log((1234.5678).toFixed(2), (0.000001234).toString(), (255).toString(16), parseFloat('3.5e2x'), Number('0x10'));
try {
  JSON.parse('{"a":1,}');
} catch (err) {
  console.log(String(err));
}
var data = JSON.parse('{"list":[1,2,{"deep":true}],"name":"zelm"}');
console.log(JSON.stringify(data, null, 2));
console.log([3, 1, 10, 2].sort().join(' '), [3, 1, 10, 2].sort(function (a, b) { return a - b; }).join(' '));
