// Timers and immediates run in Node's order: equal delays in creation order, lists by the time they are
// due, each due list run whole, immediates after the timers of a turn; cleared ones never run.
function log(s) {
  console.log(s);
}
function busy(ms) {
  const end = Date.now() + ms;
  while (Date.now() < end) {}
}

log('main');
setTimeout(function () { log('0 a'); }, 0);
setTimeout(function () { log('1 b'); }, 1);
setTimeout(function () { log('undefined c'); });
setTimeout(function () { log('-5 d'); }, -5);
setTimeout(function () { log('text e'); }, 'soon');
setTimeout(function () { log('70'); }, 70);
setTimeout(function () { log('40'); }, 40);
const gone = setTimeout(function () { log('never: cleared'); }, 2);
clearTimeout(gone);
clearTimeout(undefined);
let victim = null;
setTimeout(function () {
  log('50 clears the next timer of its list');
  clearTimeout(victim);
}, 50);
victim = setTimeout(function () { log('never: cleared by its neighbour'); }, 50);
setTimeout(phaseLists, 100);
log('main end');

// Lists run whole: a later timer of a due list runs before an earlier-due timer of a later list.
function phaseLists() {
  log('lists');
  setTimeout(function () { log('30 first'); }, 30);
  busy(15);
  setTimeout(function () { log('30 second (due after the 20)'); }, 30);
  busy(5);
  setTimeout(function () { log('20'); }, 20);
  busy(45);
  setTimeout(phaseInterval, 10);
}

let ticks = 0;
let iv = null;
function phaseInterval() {
  iv = setInterval(function () {
    ticks++;
    log('interval ' + ticks);
    if (ticks === 3) {
      clearInterval(iv);
      phaseImmediates();
    }
  }, 5);
}

let third = null;
function phaseImmediates() {
  setTimeout(function () {
    log('timeout 30 after the immediates');
    setTimeout(function () { log('timeout 0 set by a timer, after its immediates'); }, 0);
    setImmediate(function () { log('immediate set by a timer, before its timeout 0'); });
    setImmediate(phaseRefs);
  }, 30);
  setImmediate(function (a, b) {
    log('immediate 1 ' + a + b);
    setImmediate(function () { log('immediate set by immediate 1: after immediate 2'); });
    clearImmediate(third);
  }, 'x', 'y');
  setImmediate(function () { log('immediate 2'); });
  third = setImmediate(function () { log('never: cleared by immediate 1'); });
}

let refreshed = null;
function phaseRefs() {
  const late = setTimeout(function () { log('never: unreferenced'); }, 5000);
  late.unref();
  log('hasRef ' + late.hasRef());
  // wide gaps, so that a pause of the machine does not change the order
  refreshed = setTimeout(function () { log('refreshed 100, runs after the 120'); }, 100);
  setTimeout(function () { refreshed.refresh(); }, 50);
  setTimeout(function () { log('120 in refs'); }, 120);
  const r = setTimeout(function () { log('unref then ref runs'); }, 200);
  r.unref();
  r.ref();
}
