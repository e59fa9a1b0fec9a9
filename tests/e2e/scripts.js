// Files are CommonJS scripts, as Node reads them: sloppy code compiles and keeps its meaning.
console.log('\033[1mbold\033[0m'.length, '\033[1mbold\033[0m'.charCodeAt(0), '\101\x42', 010 + 1);
console.log(typeof pair, pair());
var pair;
function pair() { return 'pair'; }
var kept = 'kept';
var kept;
console.log(typeof pair, kept);
function shadow() { return 1; }
var shadow = 'replaced';
console.log(shadow);
for (var i = 0; i < 3; i++) { var seen; console.log('seen', seen); seen = i; }
console.log(require('./modules_lib/sloppy_dep'));
