let count = 0;

function next() {
  count += 1;
  return count;
}

function current() {
  return count;
}

module.exports.next = next;
module.exports.current = current;
