// Math functions and constants.
console.log('const:', Math.PI, Math.E, Math.LN2, Math.SQRT2);
console.log('abs:', Math.abs(-3.5), Math.abs(2), Math.abs(-0));
console.log('floor/ceil:', Math.floor(2.7), Math.floor(-2.7), Math.ceil(2.1), Math.ceil(-2.1));
console.log('round:', Math.round(2.4), Math.round(2.5), Math.round(-2.5), Math.round(-2.6));
console.log('trunc/sign:', Math.trunc(-4.7), Math.trunc(4.7), Math.sign(-3), Math.sign(0), Math.sign(5));
console.log('minmax:', Math.min(3, 1, 2), Math.max(3, 1, 2), Math.min(), Math.max(), Math.max(1, NaN));
console.log('pow/sqrt:', Math.pow(2, 10), Math.pow(2, 0.5), Math.sqrt(16), Math.cbrt(27), Math.hypot(3, 4));
console.log('exp/log:', Math.exp(1), Math.log(Math.E), Math.log10(1000), Math.log2(8), Math.log(0));
console.log('trig:', Math.sin(0), Math.cos(0), Math.tan(0), Math.atan2(1, 1), Math.sin(Math.PI / 2));
console.log('trig2:', Math.asin(1), Math.acos(1), Math.atan(1));
console.log('fround:', Math.fround(5.5), Math.fround(5.05));
let r = 0;
let okRange = true;
for (let i = 0; i < 1000; i++) {
  r = Math.random();
  if (r < 0 || r >= 1) okRange = false;
}
console.log('random in [0,1):', okRange);
console.log('clz32:', Math.clz32(1), Math.clz32(0));
console.log('mix:', Math.floor(Math.sqrt(50) * 100) / 100, Math.round(Math.PI * 1000) / 1000);
