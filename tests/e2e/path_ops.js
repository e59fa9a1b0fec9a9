// The path module (POSIX).
const path = require('path');
console.log('join:', path.join('a', 'b', 'c.txt'), path.join('/a/', '../b', './c'), path.join('a', '', 'b'), path.join(''));
console.log('resolve abs:', path.resolve('/x/y', '../z'), path.resolve('/a', '/b', 'c'));
console.log('resolve rel:', path.resolve('q') === path.join(process.cwd(), 'q'));
console.log('dirname:', path.dirname('/a/b/c.txt'), path.dirname('file'), path.dirname('/'), path.dirname('a/b/'));
console.log('basename:', path.basename('/a/b/c.txt'), path.basename('/a/b/c.txt', '.txt'), path.basename('/a/b/'));
console.log('extname:', path.extname('x.tar.gz'), path.extname('noext'), path.extname('.hidden'), path.extname('a.'));
console.log('normalize:', path.normalize('/a//b/../c/./d'), path.normalize('./x/../../y'), path.normalize(''));
console.log('isAbsolute:', path.isAbsolute('/a'), path.isAbsolute('a'), path.isAbsolute(''));
console.log('relative:', path.relative('/a/b/c', '/a/d'), path.relative('/a', '/a/b/c'), path.relative('/a', '/a'));
console.log('parse:', path.parse('/home/u/file.txt'));
console.log('format:', path.format({ dir: '/home/u', base: 'f.txt' }));
console.log('sep:', path.sep, path.delimiter);
