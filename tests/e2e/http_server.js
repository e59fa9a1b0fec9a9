// An HTTP server exercised by the requests of http_server.client (curl and raw bytes): request fields
// and bodies, response heads and framing, keep-alive and pipelined requests answered in order, bad
// requests. GET /close closes the server, which ends the program.
const http = require('http');
const fs = require('fs');

let requests = 0;
let slowRes = null;

function finishSlow() {
  slowRes.end('slow\n');
}

function onRequest(req, res) {
  requests++;
  const url = req.url;
  console.log(requests, req.method, url, 'HTTP/' + req.httpVersion);
  if (url === '/hello') {
    res.end('hello\n');
  } else if (url === '/headers') {
    res.setHeader('Content-Type', 'application/json');
    res.setHeader('X-Count', 2);
    res.setHeader('Set-Cookie', ['a=1', 'b=2']);
    console.log(res.getHeader('content-type'), res.hasHeader('x-count'), JSON.stringify(res.getHeaderNames()));
    res.end(JSON.stringify({ headers: req.headers, raw: req.rawHeaders.length }));
  } else if (url === '/chunks') {
    res.write('one ');
    res.write(Buffer.from('two '));
    res.end('three\n');
  } else if (url === '/status') {
    res.writeHead(404, 'Nowhere', { 'Content-Type': 'text/plain' });
    res.end('missing\n');
  } else if (url === '/merge') {
    res.setHeader('X-A', 'a');
    res.writeHead(201, { 'x-a': 'A', 'X-B': 'b' });
    res.end();
  } else if (url === '/empty') {
    res.statusCode = 204;
    res.end('dropped');
  } else if (url === '/bad-header') {
    try {
      res.setHeader('X-Bad', 'a\r\nInjected: 1');
    } catch (e) {
      console.log(e.code);
    }
    try {
      res.setHeader('Bad Name', 'x');
    } catch (e) {
      console.log(e.code);
    }
    res.end('safe\n');
  } else if (url === '/late-header') {
    res.end('x\n');
    try {
      res.setHeader('X-Late', '1');
    } catch (e) {
      console.log(e.code, res.headersSent);
    }
  } else if (url === '/slow') {
    slowRes = res;
    setTimeout(finishSlow, 50);
  } else if (url === '/close') {
    server.close(function () {
      console.log('server closed after', requests, 'requests');
    });
    res.end('closing\n');
  } else {
    // echo the body's length; the text goes to the log
    req.setEncoding('utf8');
    req.body = '';
    req.res = res;
    req.on('data', function (chunk) {
      this.body += chunk;
    });
    req.on('end', function () {
      console.log('body', JSON.stringify(this.body.length > 40 ? this.body.slice(0, 40) + '...' : this.body), this.complete);
      this.res.end('got ' + this.body.length + ' bytes\n');
    });
  }
}

const server = http.createServer(onRequest);
server.on('listening', function () {
  console.log('listening event');
});
server.listen(0, '127.0.0.1', function () {
  const a = server.address();
  console.log('listening on', a.address, a.family, typeof a.port, server.listening);
  fs.writeFileSync('port', String(a.port));
});
