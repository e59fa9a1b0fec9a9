// process.exit ends the script at once with its status: queued ticks, promise jobs and timers never run.
console.log('exiting');
process.nextTick(() => console.log('tick never runs'));
Promise.resolve().then(() => console.log('promise never runs'));
setTimeout(() => console.log('timer never runs'), 10);
process.exit(4);
