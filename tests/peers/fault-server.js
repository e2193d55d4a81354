#!/usr/bin/env node
// A TLS test peer for what nginx cannot do: responses without a Location,
// stalls, short bodies and odd statuses. It speaks HTTP/2 or HTTP/1.1, as the
// client's ALPN offer decides, on 127.0.0.1 only.
//
// Usage: node fault-server.js PORT CERT KEY [h1|weak-tls]
//   h1        HTTP/1.1 only
//   weak-tls  a TLS 1.2 server with only AES128-SHA, which a client offering
//             ECDHE AEAD suites only answers with a handshake_failure alert
//
// Paths:
//   /no-location      302 with a body and no Location header
//   /status/N         status N with a short body
//   /stall-head       never answers
//   /stall-body       a head announcing 100 bytes, 10 bytes, then nothing
//   /short-body       a head announcing 100 bytes, 10 bytes, then the
//                     connection closes
//   /echo-referer     200 whose body is the Referer header ("-" if none)
//   /redirect?to=U    302 to U
'use strict';
const fs = require('fs');
const http2 = require('http2');
const https = require('https');

const [port, certFile, keyFile, mode] = process.argv.slice(2);
const options = {
  cert: fs.readFileSync(certFile),
  key: fs.readFileSync(keyFile),
  allowHTTP1: true,
};

function handle(req, res) {
  const url = new URL(req.url, 'https://127.0.0.1');
  const path = url.pathname;
  if (path === '/no-location') {
    res.writeHead(302, {'content-type': 'text/plain'});
    res.end('moved nowhere');
  } else if (path.startsWith('/status/')) {
    res.writeHead(Number(path.slice(8)), {'content-type': 'text/plain'});
    res.end('status body');
  } else if (path === '/stall-head') {
    // Keep the request open without answering.
  } else if (path === '/stall-body' || path === '/short-body') {
    res.writeHead(200, {'content-length': '100'});
    res.write('0123456789');
    if (path === '/short-body') {
      setTimeout(() => {
        if (req.httpVersionMajor === 2) req.stream.session.destroy();
        else req.socket.destroy();
      }, 50);
    }
  } else if (path === '/echo-referer') {
    res.writeHead(200, {'content-type': 'text/plain'});
    res.end(req.headers['referer'] || '-');
  } else if (path === '/redirect') {
    res.writeHead(302, {location: url.searchParams.get('to')});
    res.end();
  } else {
    res.writeHead(404);
    res.end();
  }
}

let server;
if (mode === 'h1') {
  server = https.createServer(options, handle);
} else if (mode === 'weak-tls') {
  server = https.createServer(
      {...options, ciphers: 'AES128-SHA', minVersion: 'TLSv1.2', maxVersion: 'TLSv1.2'}, handle);
} else {
  server = http2.createSecureServer(options, handle);
}
server.on('error', (e) => {
  console.error(e);
  process.exit(1);
});
server.listen(Number(port), '127.0.0.1');
