// Server mistakes reported as Node reports them: a port in use ('error' after listen), a bad port and a
// second listen (thrown), address() and close() of a server that is not listening.
const http = require('http');
const net = require('net');

let port = 0;
const first = http.createServer(function (req, res) {
  res.end('first');
});
const second = net.createServer();

console.log('address before listen:', second.address(), second.listening);
try {
  second.listen(70000);
} catch (e) {
  console.log(e.name, e.code, e.message);
}
try {
  second.listen(-1, '127.0.0.1');
} catch (e) {
  console.log(e.code);
}

second.on('error', function (e) {
  console.log('error event:', e.code, e.syscall, e.address, e.port === port, e.errno);
  console.log(e.message.replace(String(port), 'PORT'));
  console.log('listening after the error:', second.listening, second.address());
  second.close(function (err) {
    console.log('second closed:', err.code, err.message);
    first.close(function (err) {
      console.log('first closed:', err);
    });
  });
});

first.listen(0, '127.0.0.1', function () {
  port = first.address().port;
  try {
    first.listen(0);
  } catch (e) {
    console.log(e.code, e.message);
  }
  second.listen(port, '127.0.0.1');
  console.log('listen returned');
});
