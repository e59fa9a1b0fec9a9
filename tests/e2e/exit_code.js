// process.exit ends the program at once with the given status.
console.log('start');
function finish(code) {
  console.log('exiting with', code);
  process.exit(code);
}
finish(3);
console.log('not reached');
