// Opens the page given as the first argument in a window; the page calls back through the bridge.
const fs = require('fs');

function add(json) {
    const c = JSON.parse(json);
    return c.a + c.b;
}

function shout(json) {
    Zelm.sendToPage('hello ' + JSON.parse(json).to);
    return 'sent';
}

function evil(json) {
    console.log('EVIL: a foreign frame reached the bridge with ' + json);
    return 'x';
}

const html = fs.readFileSync(process.argv[2], 'utf8');
window.open(html, 'Zelm GUI test', 640, 400);
console.log('window closed');
