// Builds and drops reference cycles in loops: doubly linked pairs, parent links, class instances that
// point at their team, maps and sets that hold themselves, objects whose parts point back. The
// memory in use must stay bounded, and cycles that are still reachable must keep their contents.
class Member {
  constructor(team, id) {
    this.team = team;
    this.id = id;
    team.members.push(this);
  }
  partner() {
    return this.team.members[1 - this.team.members.indexOf(this)];
  }
}

function makeRound(i) {
  const a = { value: i, next: null, prev: null };
  const b = { value: i + 1, next: null, prev: a };
  a.next = b;
  const parent = { name: 'p' + (i % 10), children: [] };
  parent.children.push({ parent: parent, index: i });
  const team = { members: [] };
  const x = new Member(team, i);
  const y = new Member(team, i + 1);
  const m = new Map();
  m.set('self', m);
  m.set(a, parent);
  const s = new Set([s2(i)]);
  s.add(s);
  const o = { label: 'round ' + i, parts: [] };
  o.parts.push({ whole: o });
  o.self = o;
  return a.next.prev.value + parent.children[0].parent.children.length + y.partner().id + m.get(a).children.length + s.size;
}

function s2(i) {
  const inner = { i: i, list: [] };
  inner.list.push(inner, [inner]);
  return inner;
}

let kept = null;
function keepOne(i) {
  const ring = [];
  for (let k = 0; k < 50; k++) ring.push({ k: k, name: 'item ' + k, next: null });
  for (let k = 0; k < 50; k++) ring[k].next = ring[(k + 1) % 50];
  ring[0].owner = ring;
  kept = ring[i % 50];
}

let sum = 0;
let before = 0;
const rounds = 300000;
for (let i = 0; i < rounds; i++) {
  sum += makeRound(i);
  if (i % 1000 === 0) keepOne(i);
  if (i === 20000) before = process.memoryUsage().rss;
}
const grown = (process.memoryUsage().rss - before) / (1024 * 1024);
console.log('sum:', sum);
console.log('memory bounded:', grown < 40);

let walked = 0;
let node = kept;
do {
  walked++;
  node = node.next;
} while (node !== kept);
console.log('kept ring:', walked, kept.name, kept.next.k, kept.next.next.name);
