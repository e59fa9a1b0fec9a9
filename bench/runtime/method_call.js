var p = { v: 0, add: function (n) { this.v = this.v + n; return this; } };
for (var i = 0; i < 5000000; i++) p.add(i);
var a = [];
for (var j = 0; j < 3000000; j++) a.push(j);
console.log(p.v, a.length);
