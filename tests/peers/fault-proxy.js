// A proxy for the client's proxy tests. CONNECT opens a real tunnel to
// 127.0.0.1 at the requested port, unless the requested host names a fault:
//   refused.test  "HTTP/1.1 502 Bad Gateway"
//   auth11.test   "HTTP/1.1 407 Proxy Authentication Required"
//   auth10.test   "HTTP/1.0 407 Proxy Authentication Required"
//   long.test     a head that never ends (more than 8 KiB), connection kept
//   eof.test      half a status line, then the connection is closed
//   silent.test   no answer at all, connection kept
//   extra.test    "200" followed at once by bytes of no TLS server
//   deny-open.test  "HTTP/1.1 403 Forbidden" and one header, the head never
//                 ended, connection kept
//   banner.test   another protocol's greeting (SSH), connection kept
//   slow200.test  "HTTP/1.1 2", then 100 ms later the rest of a 200 status
//                 line, then the connection is closed
// A CONNECT whose Proxy-Authorization names the user "bare-lf" opens a real
// tunnel whose 200 reply ends its lines with a bare LF.
// Any other method is answered at once with the request line as body, as if
// forwarded. Every request head received is appended to LOG.
// Usage: node fault-proxy.js PORT LOG [CERT KEY]   (with CERT and KEY: over TLS)
'use strict';
const fs = require('fs');
const net = require('net');
const tls = require('tls');

const [port, log, cert, key] = process.argv.slice(2);

// The user name of a request head's Basic Proxy-Authorization, or ''.
function proxyUser(head) {
  const match = /^proxy-authorization: basic (\S+)\r$/im.exec(head);
  if (!match) return '';
  const decoded = Buffer.from(match[1], 'base64').toString('latin1');
  return decoded.slice(0, Math.max(decoded.indexOf(':'), 0));
}

function tunnel(sock, target, rest, head) {
  const colon = target.lastIndexOf(':');
  const host = target.slice(0, colon);
  const destinationPort = Number(target.slice(colon + 1));
  switch (host) {
    case 'refused.test':
      sock.end('HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n');
      return;
    case 'auth11.test':
      sock.end('HTTP/1.1 407 Proxy Authentication Required\r\n' +
               'Proxy-Authenticate: Basic realm="test"\r\nContent-Length: 0\r\n\r\n');
      return;
    case 'auth10.test':
      sock.end('HTTP/1.0 407 Proxy Authentication Required\r\n' +
               'Proxy-Authenticate: Basic realm="test"\r\n\r\n<html>denied</html>');
      return;
    case 'long.test':
      sock.write('HTTP/1.1 200 Connection established\r\nX-Filler: ' + 'a'.repeat(9000));
      return;
    case 'eof.test':
      sock.end('HTTP/1.1 200 Conn');
      return;
    case 'silent.test':
      return;
    case 'extra.test':
      sock.write('HTTP/1.1 200 Connection established\r\n\r\nhello');
      return;
    case 'deny-open.test':
      sock.write('HTTP/1.1 403 Forbidden\r\nContent-Type: text/html\r\n');
      return;
    case 'banner.test':
      sock.write('SSH-2.0-OpenSSH_9.2p1 Debian-2+deb12u3\r\n');
      return;
    case 'slow200.test':
      sock.write('HTTP/1.1 2');
      setTimeout(() => sock.end('00 Connection established\r\n'), 100);
      return;
  }
  const upstream = net.connect(destinationPort, '127.0.0.1', () => {
    sock.write(proxyUser(head) === 'bare-lf' ?
                   'HTTP/1.1 200 Connection established\nProxy-Agent: fault-proxy\n\n' :
                   'HTTP/1.1 200 Connection established\r\n\r\n');
    if (rest.length) upstream.write(rest);
    sock.pipe(upstream);
    upstream.pipe(sock);
  });
  upstream.on('error', () => sock.destroy());
  sock.on('close', () => upstream.destroy());
}

function handle(sock) {
  let received = Buffer.alloc(0);
  sock.on('error', () => {});
  const onData = (chunk) => {
    received = Buffer.concat([received, chunk]);
    const end = received.indexOf('\r\n\r\n');
    if (end < 0) return;
    sock.removeListener('data', onData);
    const head = received.subarray(0, end + 4).toString('latin1');
    fs.appendFileSync(log, head);
    const [method, target] = head.split('\r\n')[0].split(' ');
    if (method === 'CONNECT') {
      tunnel(sock, target, received.subarray(end + 4), head);
      return;
    }
    const body = 'forwarded ' + method + ' ' + target;
    sock.end('HTTP/1.1 200 OK\r\nContent-Length: ' + body.length +
             '\r\nConnection: close\r\n\r\n' + body);
  };
  sock.on('data', onData);
}

const server = cert
  ? tls.createServer({cert: fs.readFileSync(cert), key: fs.readFileSync(key)}, handle)
  : net.createServer(handle);
server.listen(Number(port), '127.0.0.1');
