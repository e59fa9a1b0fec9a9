// HTTP handlers passed by name get a thunk each, written in the name context of the module that passes it.
const http = require('http');
const admin = require('./admin');
function onRequest(req, res) {
  res.end('ok');
}
function on$Ping(req) {
  console.log(req.url);
}
const onLog = function (req, res) {
  res.end('log');
};
const server = http.createServer(onRequest);
http.createServer(onRequest);
http.createServer(on$Ping);
http.createServer(onLog);
server.listen(8080);
admin.listen(8081);
