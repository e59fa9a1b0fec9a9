// process.exit(code) runs the 'exit' listeners with that code, and once only, also when a listener calls
// process.exit itself; the process ends with the code of the last call.
process.on('exit', (code) => { console.log('listener', code, process.exitCode); process.exit(6); });
process.on('exit', (code) => console.log('second listener', code));
setTimeout(() => { console.log('before exit'); process.exit(2); console.log('never printed'); }, 1);
