// A net server that answers each line in upper case and says goodbye to "bye", driven by
// net_echo.client over two connections at once; it closes after the second one has gone.
const net = require('net');
const fs = require('fs');

let connections = 0;

function onData(text) {
  const line = text.trim();
  console.log(this.name, 'data', JSON.stringify(text));
  if (line === 'bye') {
    this.end('bye ' + this.name + '\n');
  } else {
    this.write(line.toUpperCase() + '\n');
  }
}

function onConnection(socket) {
  connections++;
  socket.name = 'c' + connections;
  console.log(socket.name, 'connected from', socket.remoteAddress, typeof socket.remotePort);
  socket.setEncoding('utf8');
  socket.on('data', onData);
  socket.on('end', function () {
    console.log(this.name, 'end');
  });
  socket.on('close', function (hadError) {
    console.log(this.name, 'close', hadError);
    if (this.name === 'c2') {
      server.close(function () {
        console.log('server closed');
      });
    }
  });
}

const server = net.createServer(onConnection);
server.listen(0, '127.0.0.1', function () {
  console.log('listening', server.address().family);
  fs.writeFileSync('port', String(server.address().port));
});
