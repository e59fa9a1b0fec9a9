const http = require('http');
function onAdmin(req, res) {
  res.end('admin');
}
module.exports = http.createServer(onAdmin);
