// One module: entry statics, a compiled function, a loop and console output.
var total = 0, label;
const items = [3, 4];
function add(a, b) {
  return a + b;
}
for (var i = 0; i < items.length; i++) {
  total = add(total, items[i]);
}
label = 'sum';
console.log(label, total);
