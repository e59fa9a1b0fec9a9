// A rejection that no handler takes by the time the microtasks run dry ends the program with status 1,
// after the main script, its ticks and its microtasks.
console.log('main');
const handledLate = Promise.reject(new Error('handled in the same turn'));
Promise.resolve().then(() => handledLate.catch((e) => console.log('caught', e.message)));
async function failing() {
  await null;
  throw new TypeError('nobody catches this');
}
failing();
process.nextTick(() => console.log('tick'));
setTimeout(() => console.log('never: the program ended first'), 0);
console.log('main end');
