// Writes the synthetic inputs of the translation benchmarks.
//
//   node bench/gen-inputs.js deep <levels>      nested blocks around one statement
//   node bench/gen-inputs.js large <bytes>      ordinary functions and loops, about <bytes> long
//   node bench/gen-inputs.js lines <lines>      classes, closures, loops, objects and arrays, about <lines> long
//   node bench/gen-inputs.js bytes <bytes>      the same material, about <bytes> long
//
// The program goes to standard output.
'use strict';

function deep(levels) {
    return 'var x = 0;\n' + '{'.repeat(levels) + ' x++; ' + '}'.repeat(levels) + '\nconsole.log(x);\n';
}

// One block of ordinary code: a function with a loop, a branch, an object,
// an array, string building and a call of the previous block's function.
function block(i) {
    return `function work${i}(n) {
    var total = 0;
    var items = [];
    for (var k = 0; k < n; k++) {
        if (k % 3 === 0) {
            total += k * ${i % 7 + 1};
        } else {
            total -= k;
        }
        items.push({ id: k, name: 'item' + k, ok: total > 0 });
    }
    var text = '';
    for (var j = 0; j < items.length; j++) text += items[j].name + ',';
    return total + text.length${i > 0 ? ` + work${i - 1}(0)` : ''};
}
`;
}

// One block of the material the host compile benchmark builds: a class with
// methods, a closure that counts, and a function whose loops use compound
// member assignments, indexed stores, logical operators, string building and
// calls with several arguments. Each block calls the previous one.
function hostBlock(i) {
    const prev = i > 0 ? `run${i - 1}` : null;
    return `class Acc${i} {
    constructor(name, start) {
        this.name = name;
        this.total = start;
        this.seen = [];
    }
    add(v, weight, tag) {
        this.total += v * weight;
        this.seen.push(tag || 'none');
        return this;
    }
    describe() {
        return this.name + ':' + this.total.toFixed(1) + '/' + this.seen.length;
    }
}
function counter${i}(step) {
    var count = 0;
    return function (by) {
        count += by === undefined ? step : by;
        return count;
    };
}
function run${i}(n, opts) {
    var stats = { hits: 0, misses: 0, label: 'block${i}' };
    var grid = [];
    var next = counter${i}(${(i % 5) + 1});
    var acc = new Acc${i}('acc${i}', ${i % 11});
    for (var k = 0; k < n; k++) {
        grid[k] = k * ${(i % 7) + 2} % 13;
        if (grid[k] > 6 && (k & 1) === 0 || opts && opts.all) {
            stats.hits += grid[k];
            acc.add(grid[k], 2, 'hit' + k);
        } else {
            stats.misses++;
            acc.add(k, 1, null);
        }
        next(k % 3);
    }
    var parts = [];
    for (var j = 0; j < grid.length; j++) {
        if (grid[j] !== 0 && parts.length < 8) parts.push(String(grid[j]));
    }
    var text = parts.join('-') + '|' + stats.label;
    var keys = Object.keys(stats).filter(function (key) { return key !== 'label'; });
    var mode = opts ? opts.mode : 'plain';
    var limit = (opts && opts.limit) ?? ${i % 9 + 3};
    var line = [acc.describe(), text, keys.length, next(0), mode, limit].join(' ');
    return Math.max(stats.hits, stats.misses, limit, line.length)${prev ? ` + ${prev}(n > 2 ? 2 : 0, opts)` : ''};
}
`;
}

// Blocks make(0), make(1), ... until their measure reaches amount, then the
// closing line that tail(number of blocks) gives.
function repeat(make, amount, measure, tail) {
    const parts = [];
    let size = 0;
    let i = 0;
    while (size < amount) {
        const text = make(i++);
        parts.push(text);
        size += measure(text);
    }
    parts.push(tail(i));
    return parts.join('');
}

function host(amount, measure) {
    return repeat(hostBlock, amount, measure,
        (i) => `console.log(run${i - 1}(12, { mode: 'fast', all: false }), run${i - 1}(5, null));\n`);
}

function large(bytes) {
    return repeat(block, bytes, (text) => text.length, (i) => `console.log(work${i - 1}(10));\n`);
}

const [kind, amount] = process.argv.slice(2);
const n = Number(amount);
const kinds = {
    deep,
    large,
    lines: (lines) => host(lines, (text) => text.split('\n').length - 1),
    bytes: (bytes) => host(bytes, (text) => text.length),
};
if (!(n > 0) || !Object.prototype.hasOwnProperty.call(kinds, kind)) {
    process.stderr.write('usage: node bench/gen-inputs.js deep <levels> | large <bytes> | lines <lines> | bytes <bytes>\n');
    process.exit(2);
}
process.stdout.write(kinds[kind](n));
