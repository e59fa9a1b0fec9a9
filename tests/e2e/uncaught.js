// An uncaught error ends the program with status 1 after the output so far.
console.log('before the error');
function fail(what) {
  throw new Error('uncaught ' + what);
}
fail('boom');
console.log('never printed');
