// An error thrown by a timer callback ends the script as Node ends it: the output so far, the report on
// standard error (file:line, the source line with a caret under the throw, the error's stack and
// properties), status 1.
console.log('before');
function explode(what) {
  throw Object.assign(new RangeError('boom in ' + what), { code: 'E_BOOM' });
}
setTimeout(() => {
  console.log('in timer');
  explode('timer');
}, 5);
setTimeout(() => console.log('never printed'), 50);
