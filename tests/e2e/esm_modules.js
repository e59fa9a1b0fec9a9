// A program written as ES modules: default and named imports, renaming, a namespace import, and a live
// binding that follows the exporting module's assignments.
import Shape, { area, TAU as turn, created, make } from './modules_lib/esm_shapes.js';
import * as shapes from './modules_lib/esm_shapes.js';

console.log(String(make('circle')), String(new Shape('square')), area(1).toFixed(4), turn.toFixed(4));
make('again');
console.log('live binding:', created, shapes.created, shapes.default === Shape);
console.log('namespace keys:', Object.keys(shapes).sort());
export const answer = 42;
