// The island of hybrid_http.js: an HTTP server on the program's event loop that calls compiled functions.
const http = require('http');
const fs = require('fs');

const server = http.createServer((req, res) => {
  let body = '';
  req.on('data', (chunk) => {
    body += chunk;
  });
  req.on('end', () => {
    console.log('island request', req.method, req.url);
    if (req.url === '/price') {
      res.setHeader('Content-Type', 'application/json');
      res.end(JSON.stringify({ total: Zelm.callAot('price', body), banner: Zelm.callAot('banner') }) + '\n');
    } else if (req.url === '/close') {
      res.end('bye\n');
      server.close(() => console.log('island server closed'));
    } else {
      res.statusCode = 404;
      res.end('not found\n');
    }
  });
});
server.listen(0, '127.0.0.1', () => {
  fs.writeFileSync('port', String(server.address().port));
  console.log('island listening');
});
