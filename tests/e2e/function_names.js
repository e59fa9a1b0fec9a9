// Names and lengths of functions made at run time: closures made again and again at one site, bound
// functions, and the anonymous functions that promises hand to executors and thenables.
const show = (label, f) => console.log(label, JSON.stringify(f.name), f.length);

const made = [];
for (let i = 0; i < 3; i++) {
  made.push(function step(a) { return a + i; });
  made.push((x, y) => x * y + i);
}
made.forEach((f, i) => show('closure ' + i, f));
const obj = { method(a, b, c) {} };
show('method', obj.method);

function target(a, b, c) {}
show('bind', target.bind(null));
show('bind args', target.bind(null, 1, 2));
show('bind bound', target.bind(null, 1).bind(null, 2));

new Promise((resolve, reject) => {
  show('executor resolve', resolve);
  show('executor reject', reject);
  resolve(1);
});

// A thenable sees what the promise machinery passes to its then.
const thenable = {
  then(onFulfilled, onRejected) {
    show('then fulfil', onFulfilled);
    show('then reject', onRejected);
    onFulfilled(5);
  },
};
Promise.resolve(thenable).then((v) => console.log('thenable value', v));
Promise.all([thenable]).then((v) => console.log('all value', JSON.stringify(v)));
Promise.allSettled([thenable]).then((v) => console.log('allSettled value', JSON.stringify(v)));
Promise.prototype.finally.call(thenable, () => {});
