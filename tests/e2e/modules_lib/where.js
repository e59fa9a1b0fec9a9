// A dependency's own __filename and __dirname, and require.main from a module that is not the entry.
const path = require('path');
module.exports = {
  file: path.basename(__filename),
  folder: path.basename(__dirname),
  isMain: require.main === module,
  mainIsEntry: (entry) => require.main === entry,
};
