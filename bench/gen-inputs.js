// Writes the synthetic inputs of the translation benchmarks.
//
//   node bench/gen-inputs.js deep <levels>      nested blocks around one statement
//   node bench/gen-inputs.js large <bytes>      ordinary functions and loops, about <bytes> long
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

function large(bytes) {
    const parts = [];
    let size = 0;
    let i = 0;
    while (size < bytes) {
        const text = block(i++);
        parts.push(text);
        size += text.length;
    }
    parts.push(`console.log(work${i - 1}(10));\n`);
    return parts.join('');
}

const [kind, amount] = process.argv.slice(2);
const n = Number(amount);
if (!(n > 0) || (kind !== 'deep' && kind !== 'large')) {
    process.stderr.write('usage: node bench/gen-inputs.js deep <levels> | large <bytes>\n');
    process.exit(2);
}
process.stdout.write(kind === 'deep' ? deep(n) : large(n));
