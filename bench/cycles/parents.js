// A parent with a child that points back at it, made and dropped.
let sum = 0;
for (let i = 0; i < 2000000; i++) {
  const parent = { name: 'p', children: [] };
  const child = { name: 'c', parent: parent, index: i };
  parent.children.push(child);
  sum += parent.children[0].parent.children.length;
}
console.log('parents', sum);
