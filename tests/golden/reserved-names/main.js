// Names that C++ or the C library headers already use are renamed in the unit.
function main() {
  return 'main';
}
var index = 0, argv = process.argv, int = 1, $free = 2;
console.log(main(), index, argv.length, int, $free);
