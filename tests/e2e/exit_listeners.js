// process.on('exit'): the listeners run once, in order, with the exit code and `this` the process, after
// the event loop has finished; one removed with off() does not run, and a listener may change the code.
const order = [];
process.on('exit', function (code) { console.log('first listener', code, this === process, order.join(' ')); });
const dropped = () => console.log('removed listener ran');
process.on('exit', dropped);
process.once('exit', (code) => { console.log('second listener', code); process.exitCode = 4; });
process.off('exit', dropped);
console.log('on returns process:', process.on('other', () => {}) === process);
setTimeout(() => order.push('timer'), 1);
Promise.resolve().then(() => order.push('microtask'));
process.exitCode = 3;
console.log('end of script');
