// HTTP hello world for bench/http_load.sh: listens on 127.0.0.1 (port 0) and prints the port.
const http = require('http');

function onRequest(req, res) {
  res.setHeader('Content-Type', 'text/plain');
  res.end('Hello, World!\n');
}

const server = http.createServer(onRequest);
server.listen(0, '127.0.0.1', function () {
  console.log(server.address().port);
});
