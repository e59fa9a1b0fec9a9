var o = { x: 1, y: 2, z: 3 };
var sum = 0;
for (var i = 0; i < 10000000; i++) { o.x = o.x + 1; sum = sum + o.y + o.z; }
console.log(o.x, sum);
