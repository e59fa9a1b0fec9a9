// A rejection with a value that is not an error names the value.
Promise.reject(42);
console.log('main end');
