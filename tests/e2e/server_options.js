// createServer with an options object before the handler (http and net), and an http server made
// without a handler that gets its requests through server.on('request'). server_options.client sends
// one request to each; GET /close on the first closes all three, which ends the program.
const http = require('http');
const net = require('net');
const fs = require('fs');

function onRequest(req, res) {
  console.log('options server', req.method, req.url);
  res.end('options ' + req.url + '\n');
  if (req.url === '/close') {
    a.close();
    b.close();
    c.close();
  }
}

const options = { keepAliveTimeout: 2000, requestTimeout: 9000 };
const a = http.createServer(options, onRequest);
console.log('deadlines', a.keepAliveTimeout, a.requestTimeout, a.headersTimeout);
const b = http.createServer();
b.on('request', function (req, res) {
  console.log('event server', req.method, req.url);
  res.end('event ' + req.url + '\n');
});
const c = net.createServer({}, function (socket) {
  socket.setEncoding('utf8');
  socket.on('data', function (text) {
    console.log('net server', JSON.stringify(text));
    socket.end('net ' + text.toUpperCase());
  });
});
const noHandler = http.createServer({});
console.log('listeners', a.listenerCount('request'), b.listenerCount('request'), c.listenerCount('connection'),
  noHandler.listenerCount('request'));

let listening = 0;
function ready() {
  if (++listening < 3) return;
  fs.writeFileSync('port', [a, b, c].map((s) => s.address().port).join(' '));
}
a.listen(0, '127.0.0.1', ready);
b.listen(0, '127.0.0.1', ready);
c.listen(0, '127.0.0.1', ready);
a.on('close', () => console.log('closed a'));
