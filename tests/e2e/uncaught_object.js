// A thrown object that nobody catches is inspected on standard error; the program ends with status 1.
console.log('before');
function fail() {
  throw { reason: 'bad input', codes: [1, 2], nested: { deep: true } };
}
fail();
console.log('never printed');
