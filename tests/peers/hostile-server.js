#!/usr/bin/env node
// Hostile peers for the client's limits: servers that never stop talking,
// talk too slowly, or stop in the middle of a TLS handshake. Everything
// listens on 127.0.0.1 only, and every endless stream honours TCP back
// pressure and ends when the client goes away (or after STREAM_CAP bytes),
// so a client that stops reading costs this process no memory.
//
// Usage: node hostile-server.js ROLE=PORT...
//   http=PORT         plain HTTP/1.1, by request path:
//     /endless-head         a status line, then header lines without end
//     /endless-head-line    a status line, then one header line without end
//     /endless-blank-lines  empty lines without end, no status line
//     /endless-chunk-ext    a chunked body whose first size line carries
//                           extensions without end
//     /oversized-body       "Content-Length: 10", then far more than 10 bytes
//     /oversized-chunk      a chunk announcing 10 bytes, then far more
//     /trickle-body         a head announcing 1,000,000 bytes, then one byte
//                           a second
//     /trickle-head         the head itself at one byte a second
//     /small                200 with the body "small" (keep-alive)
//   tls-stall=PORT    reads the TLS client hello, answers with the first
//                     bytes of a server hello record, then says nothing more
//   tls-cut=PORT      the same, then closes the connection
//   proxy-flood=PORT  a proxy whose every reply (CONNECT or a forwarded
//                     request) is a status line and a megabyte of header lines
//                     without the empty line that would end them, then waits
'use strict';
const net = require('net');

const STREAM_CAP = 256 * 1024 * 1024;
const MEGABYTE = 1024 * 1024;

// Writes pieces from `next()` until the client goes away, the cap is reached
// or `next` returns null; waits for the socket to drain between pieces.
function pump(socket, next, cap = STREAM_CAP) {
  let sent = 0;
  let stopped = false;
  socket.on('close', () => { stopped = true; });
  socket.on('error', () => { stopped = true; });
  const go = () => {
    while (!stopped && sent < cap) {
      const piece = next();
      if (piece === null) return;
      sent += piece.length;
      if (!socket.write(piece)) {
        socket.once('drain', go);
        return;
      }
    }
  };
  go();
}

function trickle(socket, text) {
  let at = 0;
  const timer = setInterval(() => {
    if (socket.destroyed) return clearInterval(timer);
    socket.write(text[at % text.length]);
    at += 1;
  }, 1000);
  socket.on('close', () => clearInterval(timer));
  socket.on('error', () => clearInterval(timer));
}

const FILLER_LINE = Buffer.from('X-Filler: ' + 'a'.repeat(1000) + '\r\n');
const FILLER = Buffer.alloc(64 * 1024, 'b');

function answer(socket, path) {
  switch (path) {
    case '/endless-head':
      socket.write('HTTP/1.1 200 OK\r\n');
      return pump(socket, () => FILLER_LINE);
    case '/endless-head-line':
      socket.write('HTTP/1.1 200 OK\r\nX-Endless: ');
      return pump(socket, () => FILLER);
    case '/endless-blank-lines': {
      const blank = Buffer.from('\r\n'.repeat(32 * 1024));
      return pump(socket, () => blank);
    }
    case '/endless-chunk-ext': {
      socket.write('HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5');
      const ext = Buffer.from(';name=value'.repeat(4096));
      return pump(socket, () => ext);
    }
    case '/oversized-body':
      socket.write('HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n');
      return pump(socket, () => FILLER, 64 * MEGABYTE);
    case '/oversized-chunk':
      socket.write('HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\na\r\n');
      return pump(socket, () => FILLER, 64 * MEGABYTE);
    case '/trickle-body':
      socket.write('HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n');
      return trickle(socket, 'x');
    case '/trickle-head':
      return trickle(socket, 'HTTP/1.1 200 OK\r\nX-Slow: ' + 'z'.repeat(1000));
    case '/small':
      socket.write('HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nsmall');
      return;
    default:
      socket.end('HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n');
  }
}

// Calls `each(line)` with every request line the client sends on `socket`
// (requests carry no bodies here).
function on_requests(socket, each) {
  let pending = '';
  socket.on('data', (data) => {
    pending += data.toString('latin1');
    let end;
    while ((end = pending.indexOf('\r\n\r\n')) >= 0) {
      const head = pending.slice(0, end);
      pending = pending.slice(end + 4);
      each(head.split('\r\n')[0]);
    }
  });
  socket.on('error', () => {});
}

function http_server(socket) {
  on_requests(socket, (line) => answer(socket, (line.split(' ')[1] || '/').split('?')[0]));
}

// A TLS record header for a handshake message of 122 bytes, and the first
// bytes of a server hello; the rest never comes.
const HALF_SERVER_HELLO = Buffer.from([0x16, 0x03, 0x03, 0x00, 0x7a, 0x02, 0x00, 0x00, 0x76, 0x03]);

function tls_server(close) {
  return (socket) => {
    socket.on('error', () => {});
    socket.once('data', () => {
      socket.write(HALF_SERVER_HELLO);
      if (close) setTimeout(() => socket.destroy(), 50);
    });
  };
}

function proxy_flood(socket) {
  let answered = false;
  on_requests(socket, () => {
    if (answered) return;
    answered = true;
    socket.write('HTTP/1.1 200 Connection established\r\n');
    let sent = 0;
    pump(socket, () => {
      if (sent >= MEGABYTE) return null;
      sent += FILLER_LINE.length;
      return FILLER_LINE;
    });
  });
}

const ROLES = {
  'http': http_server,
  'tls-stall': tls_server(false),
  'tls-cut': tls_server(true),
  'proxy-flood': proxy_flood,
};

for (const arg of process.argv.slice(2)) {
  const [role, port] = arg.split('=');
  if (!ROLES[role]) {
    console.error('unknown role ' + role);
    process.exit(2);
  }
  const server = net.createServer(ROLES[role]);
  server.on('error', (e) => {
    console.error(e);
    process.exit(1);
  });
  server.listen(Number(port), '127.0.0.1');
}
