// Builds and drops reference cycles in loops: doubly linked pairs, parent links, class instances that
// point at their team, maps and sets that hold themselves, objects whose parts point back, closures
// that capture themselves, generators and pending promises that hold themselves. The memory in use
// must stay bounded, and cycles that are still reachable (from a variable, a pending timer, a queued
// job) must keep their contents.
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

function makeClosures(i) {
  function walk(n) { // captures itself
    return n <= 0 ? 0 : 1 + walk(n - 1);
  }
  const self = { n: i, get: () => self.n };
  let state = { count: 0 };
  const next = () => ++state.count;
  state.next = next;
  next();
  function* counter() {
    let k = 0;
    while (true) yield k++ + it.base;
  }
  const it = counter();
  it.base = 1;
  it.next();
  const p = new Promise(() => {});
  p.then(() => p);
  return walk(3) + self.get() + state.next() + it.next().value;
}

function ringOf(n, label) {
  const ring = [];
  for (let k = 0; k < n; k++) ring.push({ k: k, name: label + ' ' + k, next: null });
  for (let k = 0; k < n; k++) ring[k].next = ring[(k + 1) % n];
  ring[0].owner = ring;
  return ring[0];
}
function ringText(first) {
  let walked = 0;
  let node = first;
  do {
    walked++;
    node = node.next;
  } while (node !== first);
  return walked + ' ' + first.name + ' ' + first.next.next.name;
}
// Cycles that only the event loop and the job queue hold while the loops below run.
(function () {
  const timerRing = ringOf(30, 'timer');
  setTimeout(() => console.log('timer ring:', ringText(timerRing)), 0);
  const jobRing = ringOf(20, 'job');
  Promise.resolve(jobRing).then((r) => console.log('job ring:', ringText(r)));
})();

let kept = null;

let sum = 0;
let before = 0;
const rounds = 300000;
for (let i = 0; i < rounds; i++) {
  sum += makeRound(i) + makeClosures(i);
  if (i % 1000 === 0) kept = ringOf(50, 'item');
  if (i === 20000) before = process.memoryUsage().rss;
}
const grown = (process.memoryUsage().rss - before) / (1024 * 1024);
console.log('sum:', sum);
console.log('memory bounded:', grown < 40);

console.log('kept ring:', ringText(kept));
