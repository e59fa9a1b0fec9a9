// Pairs of class instances that refer to each other, made and dropped.
class Peer {
  constructor(id) {
    this.id = id;
    this.other = null;
  }
  link(p) {
    this.other = p;
    p.other = this;
  }
}
let sum = 0;
for (let i = 0; i < 2000000; i++) {
  const a = new Peer(i);
  const b = new Peer(i + 1);
  a.link(b);
  sum += b.other.id & 3;
}
console.log('classes', sum);
