// HTTP handlers passed by name get a thunk each.
const http = require('http');
function onRequest(req, res) {
  res.end('ok');
}
function on$Admin(req, res) {
  res.end('admin');
}
const server = http.createServer(onRequest);
const admin = http.createServer(on$Admin);
http.createServer(onRequest);
server.listen(8080);
