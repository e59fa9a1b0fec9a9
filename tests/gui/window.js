// Opens the page given as the first argument in a window; the page calls back through the bridge, and a
// timer and an HTTP server of the program keep working while the window is open.
const fs = require('fs');
const http = require('http');

const server = http.createServer(function (req, res) {
    res.setHeader('Access-Control-Allow-Origin', '*');
    res.end('served ' + req.url);
});
server.listen(0, '127.0.0.1');

let ticks = 0;
const ticker = setInterval(function () {
    ticks++;
    Zelm.sendToPage('tick ' + ticks);
}, 50);

function port() {
    return server.address().port;
}

function add(json) {
    const c = JSON.parse(json);
    return c.a + c.b;
}

function shout(json) {
    Zelm.sendToPage('hello ' + JSON.parse(json).to);
    return 'sent';
}

function bye() {
    console.log('second window served');
    return 'bye';
}

function evil(json) {
    console.log('EVIL: a foreign frame reached the bridge with ' + json);
    return 'x';
}

const html = fs.readFileSync(process.argv[2], 'utf8');
window.open(html, 'Zelm GUI test', 640, 400);
console.log('window closed');
clearInterval(ticker);
server.close();
// A window opened from a callback joins the loop that runs the timers; the program ends once it is closed.
setTimeout(function () {
    window.open('<script>fetch("zelm://app/__bridge__/" + encodeURIComponent(JSON.stringify({cmd: "bye"})))' +
        '.then(function () { window.close(); });</script>', 'second', 200, 100);
}, 10);
