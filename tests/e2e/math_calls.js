// Math.abs, ceil, floor, round, sqrt and trunc of one argument: computed in place while Math holds the
// built-ins, and as full calls of whatever Math holds otherwise (a replaced or deleted method, a local Math).
const xs = [4, 2.5, -2.5, -0.5, 0.5, -0, NaN, Infinity, -7.9, 1e21, '9', null, undefined, [16], true];
for (const f of ['abs', 'ceil', 'floor', 'round', 'sqrt', 'trunc']) console.log(f, xs.map(x => Object.is(Math[f](x), -0) ? '-0' : String(Math[f](x))).join(' '));
console.log(xs.map(x => [Math.abs(x), Math.ceil(x), Math.floor(x), Math.round(x), Math.sqrt(x), Math.trunc(x)].map(v => Object.is(v, -0) ? '-0' : String(v)).join(',')).join(' | '));
console.log(Math.floor(), Math.sqrt(4, 9), Math.round(0.49999999999999994), Math.round(-2.5000001));
const real = Math.sqrt; Math.sqrt = (x) => 'patched ' + x; console.log(Math.sqrt(16)); Math.sqrt = real; console.log(Math.sqrt(16));
{ const Math = { floor: () => 'local Math' }; console.log(Math.floor(1.5)); }
try { const m = Math.trunc; delete Math.trunc; console.log(Math.trunc(1)); } catch (e) { console.log(e.constructor.name, e.message); }
let calls = 0; const v = { valueOf() { calls++; return 2.7; } }; console.log(Math.floor(v), calls);
