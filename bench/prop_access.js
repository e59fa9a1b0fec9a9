// Property reads and writes on small objects in a hot loop.
const points = [];
for (let i = 0; i < 1000; i++) points.push({ x: i, y: i * 2, z: 0, tag: 'p' + (i % 10) });
let total = 0;
for (let round = 0; round < 10000; round++) {
  for (let i = 0; i < points.length; i++) {
    const p = points[i];
    p.z = p.x + p.y;
    total += p.z - p.x;
    p.x = p.y % 7;
  }
}
const counts = { p0: 0, p1: 0, p2: 0, p3: 0, p4: 0, p5: 0, p6: 0, p7: 0, p8: 0, p9: 0 };
for (let round = 0; round < 3000; round++) {
  for (let i = 0; i < points.length; i++) counts[points[i].tag] += 1;
}
console.log(total, counts.p3, points[999].x, points[500].z);
