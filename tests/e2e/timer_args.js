// Timer calls with the callback's arguments: setTimeout, setInterval and setImmediate pass what follows
// the delay; equal delays keep their order; a cleared timer with arguments never runs; delays are
// converted as Node converts them; a callback that is not a function is a TypeError. The delays keep wide
// gaps, so that a pause of the machine between two calls does not change their order.
const order = [];
function note(label, a, b) {
  order.push(label);
  console.log(label, typeof a, a, typeof b, b, arguments.length);
}

setTimeout(note, 100, 'hundred', null, undefined);
setTimeout(note, 200, 'first 200', 1, 'x');
setTimeout(note, 200, 'second 200', { k: [1, 2] });
setTimeout(note, 200, 'third 200');

// the arguments are evaluated once, in order, when the timer is set
let n = 0;
function next() {
  return ++n;
}
setTimeout(function (a, b, c) {
  console.log('evaluated in order', a, b, c, n);
}, 1, next(), next(), next());

const cleared = setTimeout(note, 10, 'never: cleared', 'arg');
clearTimeout(cleared);

// delays: numeric text and a valueOf count; NaN, negative and non-numbers run after 1 ms
setTimeout(note, '400', 'text 400');
setTimeout(note, { valueOf() { return 300; } }, 'valueOf 300');
setTimeout(note, NaN, 'NaN');
setTimeout(note, -10, 'negative');
setTimeout(note, true, 'true');

for (const bad of [undefined, 42, 'f', { call: 1 }]) {
  try {
    setTimeout(bad, 1, 'never');
  } catch (e) {
    console.log(e.name, e.code, e.message);
  }
}
try {
  setInterval(null, 1);
} catch (e) {
  console.log(e.code, e.message);
}
try {
  setImmediate('x', 1);
} catch (e) {
  console.log(e.code, e.message);
}

// once the timers above have run: an interval and immediates with arguments
setTimeout(function () {
  console.log(order.join(' | '));
  setTimeout(note, 0, 'timeout 0 after the immediates');
  setImmediate(note, 'immediate', 7, 8);
  setImmediate(function (a, b) {
    console.log('immediate closure', a + b);
  }, 2, 3);
  let ticks = 0;
  const iv = setInterval(function (step, label) {
    ticks += step;
    console.log(label, ticks);
    if (ticks >= 3) clearInterval(iv);
  }, 5, 1, 'interval');
}, 600);
