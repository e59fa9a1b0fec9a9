// A promise rejected with nobody to handle it ends the script once the queued work has run; one handled
// later in the same turn does not.
const handledLater = Promise.reject(new Error('handled'));
handledLater.catch((e) => console.log('caught', e.message));
Promise.resolve().then(() => console.log('microtask runs first'));
async function failing() {
  await null;
  throw new TypeError('nobody catches this');
}
failing();
setTimeout(() => console.log('never printed'), 20);
