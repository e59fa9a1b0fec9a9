var x = 0.5, y = 0.0, s = 0;
for (var i = 0; i < 20000000; i++) { var dx = x - y; s = s + dx * dx / (i + 1); y = y + 0.000001; }
console.log(s.toFixed(6));
