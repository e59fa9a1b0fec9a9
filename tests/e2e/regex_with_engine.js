// A program that also runs code in the embedded engine: both match regular expressions, each with its
// own matcher, in one executable.
var inEngine = eval("'a1b2'.replace(/\\d/g, '#')");
var tester = new Function('s', 'return /b+/.exec(s)[0]');
console.log('engine:', inEngine, tester('abbbc'));
console.log('compiled:', 'x1y22'.replace(/(\d+)/g, '<$1>'), new RegExp('(?<=\\$)\\d+').exec('cost $42')[0]);
console.log('across:', tester('xbbbby' + 'b'.replace(/b/, 'bb')), eval('/\\w+/g').test('ok'));
