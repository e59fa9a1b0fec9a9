// An ES module: named, default and live exports.
export const TAU = Math.PI * 2;
export function area(r) {
  return (TAU / 2) * r * r;
}
export default class Shape {
  constructor(name) { this.name = name; }
  toString() { return `Shape(${this.name})`; }
}
export let created = 0;
export function make(name) {
  created++;
  return new Shape(name);
}
