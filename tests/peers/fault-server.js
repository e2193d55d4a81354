#!/usr/bin/env node
// A TLS test peer for what nginx cannot do: responses without a Location,
// stalls, short bodies, odd statuses, malformed HTTP/1.1 framing, HTTP/2
// resets and GOAWAYs, and TLS handshakes that fail in chosen ways. It speaks
// HTTP/2 or HTTP/1.1, as the client's ALPN offer decides, on 127.0.0.1 only.
//
// Usage: node fault-server.js PORT CERT KEY [MODE]
//   (none)        HTTP/2 and HTTP/1.1 with the paths below
//   h1            HTTP/1.1 only
//   weak-tls      a TLS 1.2 server with only AES128-SHA, which a client offering
//                 ECDHE AEAD suites only answers with a handshake_failure alert
//   old-tls       TLS 1.0 and 1.1 only
//   alpn-other    offers only the application protocol "x-other"
//   client-cert   TLS 1.3 that demands a client certificate (its alert comes
//                 after the client's side of the handshake is done)
//   client-cert12 the same with TLS 1.2 (the alert ends the handshake)
//   silent        TCP only: accepts and never says anything
//   hello-eof     TCP only: closes once the client hello arrives
//   hello-close   TCP only: answers the client hello with a close_notify alert
//   plain         TCP only: answers the client hello with a plain HTTP/1.1 400
//   hello-tls10   TCP only: answers the client hello with a ServerHello that
//                 picks TLS 1.0
//   bad-cert-der  TCP only: answers the client hello with a TLS 1.2
//                 ServerHello and a certificate that is not DER
//   cert-trailing TCP only: the same with the server's own certificate and
//                 one byte after its DER inside the certificate's length
//   (any other name of the FLIGHTS table below, such as hello-twice or
//                 retry-offered-group) TCP only: answers the client hello
//                 with that flight of handshake messages written by hand
//   h2-garbage    HTTP/2 over TLS that sends a DATA frame on stream 0
//   h2-reset-late HTTP/2 over TLS that answers the first request with a head
//                 announcing 100 bytes, 10 bytes with END_STREAM (which the
//                 client resets) and then a RST_STREAM CANCEL of its own
//   h2-reset-long the same with a head announcing 5 bytes and 10 bytes
//                 without END_STREAM
//   goaway-first  HTTP/2 that answers every connection with GOAWAY NO_ERROR
//                 before any stream, and writes "goaway sent" to its output
//   goaway-first-all  the same with the GOAWAY naming every stream as
//                 processed (last stream id 2^31-1); it answers no request
//
// Paths (both protocols unless marked):
//   /no-location      302 with a body and no Location header
//   /status/N         status N with a short body
//   /stall-head       never answers
//   /stall-body       a head announcing 100 bytes, 10 bytes, then nothing
//   /short-body       a head announcing 100 bytes, 10 bytes, then the
//                     connection closes
//   /echo-referer     200 whose body is the Referer header ("-" if none)
//   /echo-authorization
//                     200 whose body is the Authorization header ("-" if none)
//   /echo-headers     200 whose body is the request's header lines as they
//                     came ("name: value", one per line, pseudo-headers too)
//   /h2-settings      HTTP/2 only: 200 whose body is JSON of the client's
//                     initial window and maximum frame size, and how much the
//                     connection window lets this server send
//   /redirect?to=U    302 to U; with stall=1 before to=, the 302 announces a
//                     body of 100 bytes, sends 10 and then nothing
//   /count?key=K      200 whose body is how many requests carried key=K so far
//   /connection       200 whose body is the number of the request's connection
//                     (1 for the first that asked, and so on)
//   /no-more-streams  HTTP/2 only: the same, after a SETTINGS frame that
//                     lowers the connection's limit of concurrent streams to 0
//   /reset-next       HTTP/2 only: the same as /connection; the connection's
//                     next request is answered by a TCP reset (no GOAWAY)
//   /close-head       the connection closes before any answer
//   /reset-head       the TCP connection is reset before any answer
//   /reset-body       a head announcing 100 bytes, 10 bytes, then a TCP reset
//   /raw/NAME         HTTP/1.1 only: the bytes of RAW[NAME] below, then the
//                     connection is cut after a moment (no close_notify);
//                     with ?end=1 it ends properly at once
//   /rst?code=N       HTTP/2 only: RST_STREAM with code N before answering
//   /rst-body?code=N  HTTP/2 only: a head, 10 body bytes, then RST_STREAM N
//   /goaway?code=N&debug=HEX
//                     HTTP/2 only: GOAWAY with code N and the debug bytes
//                     HEX, then the connection closes; the GOAWAY names the
//                     request's stream as processed (Node does not allow
//                     less once a stream is open); with ?open=1 the
//                     connection stays open after it, and with ?body=1 a
//                     head announcing 100 bytes and 10 of them go first
//   /short-h2         HTTP/2 only: content-length 100 and END_STREAM after 10
//                     bytes; with ?goaway=1 a graceful GOAWAY (NO_ERROR,
//                     naming the stream as processed) goes first
'use strict';
const crypto = require('crypto');
const fs = require('fs');
const http2 = require('http2');
const https = require('https');
const net = require('net');
const tls = require('tls');

const [port, certFile, keyFile, mode] = process.argv.slice(2);
const options = {
  cert: fs.readFileSync(certFile),
  key: fs.readFileSync(keyFile),
  allowHTTP1: true,
};
// A deliberately weak certificate (make-fault-certs' weak-*) is loaded only
// below OpenSSL's default security level.
if (require('path').basename(certFile).startsWith('weak-')) options.ciphers = 'DEFAULT:@SECLEVEL=0';

const OK_HEAD = 'HTTP/1.1 200 OK\r\n';
const CHUNKED_HEAD = OK_HEAD + 'Transfer-Encoding: chunked\r\n\r\n';
// Malformed HTTP/1.1 responses, each showing one fault.
const RAW = {
  'bad-version': 'HTTP/9.1 200 OK\r\nContent-Length: 0\r\n\r\n',
  'bad-status': 'HTTP/1.1 2x0 OK\r\nContent-Length: 0\r\n\r\n',
  'bad-header': OK_HEAD + 'no colon here\r\nContent-Length: 0\r\n\r\n',
  'bad-content-length': OK_HEAD + 'Content-Length: 12ab\r\n\r\n',
  'bad-transfer-encoding': 'HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n',
  'huge-head': OK_HEAD + 'X-Filler: ' + 'f'.repeat(410 * 1024) + '\r\n\r\n',
  'partial-head': OK_HEAD + 'Content-Le',
  'chunk-no-digit': CHUNKED_HEAD + ';x\r\n',
  'chunk-overflow': CHUNKED_HEAD + '1ffffffffffffffff\r\n',
  'chunk-eof-in-size': CHUNKED_HEAD + '5',
  'chunk-bad-size': CHUNKED_HEAD + '5z\r\n',
  'chunk-blank-in-size': CHUNKED_HEAD + '5 5\r\n',
  'chunk-long-extension': CHUNKED_HEAD + '5;' + 'e'.repeat(17 * 1024) + '\r\n',
  'chunk-newline-in-extension': CHUNKED_HEAD + '5;a\nb',
  'chunk-size-no-lf': CHUNKED_HEAD + '5\rx',
  'chunk-body-no-cr': CHUNKED_HEAD + '5\r\nhellox',
  'chunk-body-no-lf': CHUNKED_HEAD + '5\r\nhello\rx',
  'chunk-end-no-lf': CHUNKED_HEAD + '5\r\nhello\r\n0\r\n\rx',
  'chunk-trailer-no-lf': CHUNKED_HEAD + '0\r\nX-Trailer: 1\rx',
  'close-delimited': 'HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nhello',
  'chunk-eof-in-data': CHUNKED_HEAD + '5\r\nhel',
  'chunk-eof-after-data': CHUNKED_HEAD + '5\r\nhello',
};

// The number of each connection that asked for /connection, by its socket.
const connectionNumbers = new Map();

// The TCP socket under a request's TLS connection, for the faults that act
// below TLS (a reset, a close without close_notify or GOAWAY). The HTTP/2
// session hands out a proxy of its TLS socket that passes this through.
function rawSocket(req) {
  return (req.httpVersionMajor === 2 ? req.stream.session.socket : req.socket)._parent;
}

const counts = new Map();

// The HTTP/2 sessions whose next request gets a TCP reset (/reset-next).
const resetNext = new WeakSet();

function handle(req, res) {
  const url = new URL(req.url, 'https://127.0.0.1');
  const path = url.pathname;
  const key = url.searchParams.get('key');
  if (key !== null && path !== '/count') counts.set(key, (counts.get(key) || 0) + 1);
  const h2 = req.httpVersionMajor === 2;
  const code = Number(url.searchParams.get('code'));
  if (h2 && resetNext.has(req.stream.session)) {
    rawSocket(req).resetAndDestroy();
    return;
  }
  if (path === '/count') {
    res.writeHead(200, {'content-type': 'text/plain'});
    res.end(String(counts.get(key) || 0));
  } else if (path === '/connection' || (h2 && (path === '/no-more-streams' || path === '/reset-next'))) {
    if (path === '/no-more-streams') req.stream.session.settings({maxConcurrentStreams: 0});
    if (path === '/reset-next') resetNext.add(req.stream.session);
    const socket = rawSocket(req);
    if (!connectionNumbers.has(socket)) connectionNumbers.set(socket, connectionNumbers.size + 1);
    res.writeHead(200, {'content-type': 'text/plain'});
    res.end(String(connectionNumbers.get(socket)));
  } else if (path === '/close-head') {
    // A FIN, not a close: closing with the client's latest frames unread
    // would make the system send a reset instead.
    rawSocket(req).end();
  } else if (path === '/reset-head') {
    rawSocket(req).resetAndDestroy();
  } else if (path === '/reset-body') {
    res.writeHead(200, {'content-length': '100'});
    res.write('0123456789');
    setTimeout(() => rawSocket(req).resetAndDestroy(), 50);
  } else if (path.startsWith('/raw/') && !h2 && RAW[path.slice(5)] !== undefined) {
    // The response object is never used: these bytes are the whole answer.
    req.socket.write(RAW[path.slice(5)]);
    // With ?end=1 the TLS connection ends properly (close_notify first),
    // otherwise it is cut.
    if (url.searchParams.get('end')) req.socket.end();
    else setTimeout(() => req.socket.destroy(), 100);
  } else if (path === '/rst' && h2) {
    req.stream.close(code);
  } else if (path === '/rst-body' && h2) {
    res.writeHead(200, {'content-length': '100'});
    res.write('0123456789');
    setTimeout(() => req.stream.close(code), 50);
  } else if (path === '/goaway' && h2) {
    const session = req.stream.session;
    const debug = Buffer.from(url.searchParams.get('debug') || '', 'hex');
    if (url.searchParams.get('body')) {
      res.writeHead(200, {'content-length': '100'});
      res.write('0123456789');
    }
    // Taken now: the client may have closed the session before the timer.
    const raw = rawSocket(req);
    session.goaway(code, req.stream.id, debug);
    // Closing below TLS sends nothing more: Node's own close would add a
    // GOAWAY of its own. With ?open=1 only the client ends the connection.
    if (!url.searchParams.get('open')) setTimeout(() => raw.destroy(), 100);
  } else if (path === '/short-h2' && h2) {
    if (url.searchParams.get('goaway')) req.stream.session.goaway(0, req.stream.id);
    res.writeHead(200, {'content-length': '100'});
    res.end('0123456789');
  } else if (path === '/no-location') {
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
  } else if (path === '/echo-headers') {
    const lines = [];
    for (let i = 0; i < req.rawHeaders.length; i += 2)
      lines.push(req.rawHeaders[i] + ': ' + req.rawHeaders[i + 1]);
    res.writeHead(200, {'content-type': 'text/plain'});
    res.end(lines.join('\n'));
  } else if (path === '/h2-settings' && h2) {
    const session = req.stream.session;
    res.writeHead(200, {'content-type': 'application/json'});
    res.end(JSON.stringify({
      initialWindowSize: session.remoteSettings.initialWindowSize,
      maxFrameSize: session.remoteSettings.maxFrameSize,
      connectionWindow: session.state.remoteWindowSize,
    }));
  } else if (path === '/echo-referer') {
    res.writeHead(200, {'content-type': 'text/plain'});
    res.end(req.headers['referer'] || '-');
  } else if (path === '/echo-authorization') {
    res.writeHead(200, {'content-type': 'text/plain'});
    res.end(req.headers['authorization'] || '-');
  } else if (path === '/redirect') {
    const location = url.searchParams.get('to');
    if (url.searchParams.get('stall')) {
      res.writeHead(302, {location, 'content-length': '100'});
      res.write('0123456789');
    } else {
      res.writeHead(302, {location});
      res.end();
    }
  } else {
    res.writeHead(404);
    res.end();
  }
}

// A TCP server that answers the first bytes (the client hello) with
// `answer` (bytes, or null for nothing) and then closes, or never does
// anything when `answer` is undefined.
function tcpServer(answer) {
  return net.createServer((socket) => {
    socket.on('error', () => {});
    if (answer === undefined) return;
    socket.once('data', () => {
      if (answer !== null) socket.write(answer);
      socket.end();
    });
  });
}

// A TCP server that answers the client hello with what `flight` makes of
// it: bytes (or a list of them), or {first, then} to answer the client's
// next flight with `then` before it closes.
function flightServer(flight) {
  const bytes = (parts) => Buffer.concat([parts].flat());
  return net.createServer((socket) => {
    socket.on('error', () => {});
    socket.once('data', (hello) => {
      const answer = flight(hello);
      if (answer.then === undefined) {
        socket.end(bytes(answer));
        return;
      }
      socket.write(bytes(answer.first));
      socket.once('data', () => socket.end(bytes(answer.then)));
    });
  });
}

// A TLS record of `type` holding `body`.
function record(type, body) {
  const head = Buffer.from([type, 0x03, 0x03, 0, 0]);
  head.writeUInt16BE(body.length, 3);
  return Buffer.concat([head, body]);
}

// A TLS handshake message of `type`, in a record of its own.
function handshakeRecord(type, body) {
  const head = Buffer.from([type, 0, 0, 0]);
  head.writeUIntBE(body.length, 1, 3);
  return record(0x16, Buffer.concat([head, body]));
}

const RENEGOTIATION_INFO = Buffer.from([0xff, 0x01, 0, 1, 0]);

// The body of a ServerHello: TLS 1.2 with ECDHE-ECDSA-AES128-GCM-SHA256 (the
// test certificates hold P-256 keys), an empty session id, no compression,
// the secure renegotiation extension and a random that is no downgrade
// marker, unless `fields` says otherwise.
function serverHelloBody(fields = {}) {
  const {version = 0x0303, random = Buffer.alloc(32, 0x11), suite = 0xc02b, compression = 0,
         extensions = RENEGOTIATION_INFO} = fields;
  const head = Buffer.alloc(2);
  head.writeUInt16BE(version);
  const middle = Buffer.from([0, suite >> 8, suite & 0xff, compression, 0, 0]);
  middle.writeUInt16BE(extensions.length, 4);
  return Buffer.concat([head, random, middle, extensions]);
}

function serverHello(fields) {
  return handshakeRecord(2, serverHelloBody(fields));
}

// A Certificate message holding one certificate of `der` bytes.
function certificateMessage(der) {
  const lengths = Buffer.alloc(6);
  lengths.writeUIntBE(der.length + 3, 0, 3);
  lengths.writeUIntBE(der.length, 3, 3);
  return handshakeRecord(11, Buffer.concat([lengths, der]));
}

// An ECDHE ServerKeyExchange for `group` with the public key `point`,
// signed with the signature scheme `scheme`: by `sign` (a function of the
// parameters), or not really.
function serverKeyExchange(group, point, scheme, sign = null) {
  const params = Buffer.concat([Buffer.from([3, group >> 8, group & 0xff, point.length]), point]);
  const signature =
      sign ? sign(params) : Buffer.from([0x30, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x01]);
  const tail = Buffer.from([scheme >> 8, scheme & 0xff, signature.length >> 8, signature.length & 0xff]);
  return handshakeRecord(12, Buffer.concat([params, tail, signature]));
}

const EMPTY = Buffer.alloc(0);
const X25519_POINT = Buffer.alloc(32, 9);
const ECDSA_P256_SHA256 = 0x0403;
const serverCertificate = () => certificateMessage(new crypto.X509Certificate(options.cert).raw);
// TLS 1.3 ServerHellos: they must repeat the client's legacy session id.
const HELLO_RETRY_RANDOM = crypto.createHash('sha256').update('HelloRetryRequest').digest();
const clientSessionId = (hello) => hello.subarray(44, 44 + hello[43]);
const extension = (type, data) => {
  const head = Buffer.alloc(4);
  head.writeUInt16BE(type);
  head.writeUInt16BE(data.length, 2);
  return Buffer.concat([head, data]);
};
const SUPPORTED_VERSIONS_13 = extension(0x2b, Buffer.from([3, 4]));
const keyShare = (group, point) => extension(0x33, Buffer.concat(
    [Buffer.from([group >> 8, group & 0xff, point.length >> 8, point.length & 0xff]), point]));
function serverHello13(hello, random, extensions) {
  const body = serverHelloBody({random, suite: 0x1302, extensions});
  // serverHelloBody writes an empty session id: put the client's in.
  return handshakeRecord(2, Buffer.concat([
    body.subarray(0, 34), Buffer.from([hello[43]]), clientSessionId(hello), body.subarray(35)
  ]));
}
const retryFor = (group) => (hello) => serverHello13(
    hello, HELLO_RETRY_RANDOM,
    Buffer.concat([SUPPORTED_VERSIONS_13, extension(0x33, Buffer.from([group >> 8, group & 0xff]))]));

// A TLS 1.2 first flight that the client accepts (the ServerHello of
// `fields`, the certificate, an X25519 key exchange signed with the
// server's key), so that it answers with its own.
function acceptedFlight(hello, fields) {
  const random = Buffer.alloc(32, 0x11);
  const {publicKey} = crypto.generateKeyPairSync('x25519');
  const point = publicKey.export({format: 'der', type: 'spki'}).subarray(-32);
  const sign = (params) =>
      crypto.sign('sha256', Buffer.concat([hello.subarray(11, 43), random, params]), options.key);
  return [
    serverHello({...fields, random}), serverCertificate(),
    serverKeyExchange(0x001d, point, ECDSA_P256_SHA256, sign), handshakeRecord(14, EMPTY)
  ];
}
const SESSION_TICKET = extension(0x23, EMPTY);

// Answers to the client hello, written by hand, each showing one fault of a
// server's side of the handshake (TLS 1.2 unless it says otherwise). Each is
// a function of the client hello's record and gives what flightServer sends.
const FLIGHTS = {
  'hello-tls10': () => serverHello({version: 0x0301}),
  'bad-cert-der': () => [serverHello(), certificateMessage(Buffer.from('not a certificate'))],
  'cert-trailing': () => [
    serverHello(),
    certificateMessage(Buffer.concat([new crypto.X509Certificate(options.cert).raw, Buffer.from([0])]))
  ],
  'no-certificates': () => [serverHello(), handshakeRecord(11, Buffer.from([0, 0, 0]))],
  'hello-done-early': () => [serverHello(), handshakeRecord(14, EMPTY)],
  'unknown-handshake': () => [serverHello(), handshakeRecord(99, EMPTY)],
  'hello-twice': () => [serverHello(), serverHello()],
  // A Certificate message announcing 2 MiB.
  'certificate-too-large': () => [serverHello(), record(0x16, Buffer.from([11, 0x20, 0, 0]))],
  'key-exchange-missing': () => [serverHello(), serverCertificate(), handshakeRecord(14, EMPTY)],
  // After the client's Finished: a handshake message where the server's
  // ChangeCipherSpec belongs, or (with a ticket promised) its NewSessionTicket.
  'handshake-for-ccs': (hello) =>
      ({first: acceptedFlight(hello), then: handshakeRecord(14, EMPTY)}),
  'handshake-for-ticket': (hello) => ({
    first: acceptedFlight(hello, {extensions: Buffer.concat([RENEGOTIATION_INFO, SESSION_TICKET])}),
    then: handshakeRecord(14, EMPTY)
  }),
  'app-data-first': () => record(23, Buffer.from('hello')),
  'ccs-first': () => record(20, Buffer.from([1])),
  'heartbeat-first': () => record(24, Buffer.from([1, 0, 0])),
  'unknown-record': () => record(25, Buffer.from([0])),
  'oversized-record': () => record(0x16, Buffer.alloc(18433)),
  'downgrade': () => serverHello(
      {random: Buffer.concat([Buffer.alloc(24, 0x11), Buffer.from('DOWNGRD\x01', 'latin1')])}),
  'hello-short': () => handshakeRecord(2, serverHelloBody().subarray(0, 20)),
  'hello-trailing': () => handshakeRecord(2, Buffer.concat([serverHelloBody(), Buffer.from([0])])),
  // OpenSSL lets an extension it does not know pass; one it knows and did
  // not send is refused.
  'unsolicited-extension': () => serverHello(
      {extensions: Buffer.concat([RENEGOTIATION_INFO, extension(5, EMPTY)])}),
  'unoffered-protocol': () => serverHello({
    extensions: Buffer.concat([RENEGOTIATION_INFO, extension(16, Buffer.from('\x00\x07\x06spdy/3', 'latin1'))])
  }),
  'duplicate-extension': () => serverHello(
      {extensions: Buffer.concat([RENEGOTIATION_INFO, RENEGOTIATION_INFO])}),
  'unoffered-suite': () => serverHello({suite: 0x009c}),
  'unoffered-compression': () => serverHello({compression: 1}),
  'unoffered-group': () => [
    serverHello(), serverCertificate(),
    serverKeyExchange(0x0019, Buffer.alloc(133, 4), ECDSA_P256_SHA256)
  ],
  'bad-key-exchange-signature': () => [
    serverHello(), serverCertificate(),
    serverKeyExchange(0x001d, X25519_POINT, ECDSA_P256_SHA256)
  ],
  'unadvertised-signature-scheme': () => [
    serverHello(), serverCertificate(), serverKeyExchange(0x001d, X25519_POINT, 0xfefe)
  ],
  'tls13-no-key-share': (hello) => serverHello13(hello, Buffer.alloc(32, 0x11), SUPPORTED_VERSIONS_13),
  'tls13-other-group': (hello) => serverHello13(
      hello, Buffer.alloc(32, 0x11),
      Buffer.concat([SUPPORTED_VERSIONS_13, keyShare(0x0017, Buffer.concat([Buffer.from([4]), Buffer.alloc(64, 1)]))])),
  'tls13-bad-key-share': (hello) => serverHello13(
      hello, Buffer.alloc(32, 0x11), Buffer.concat([SUPPORTED_VERSIONS_13, keyShare(0x001d, Buffer.alloc(31, 9))])),
  'retry-twice': (hello) => ({first: retryFor(0x0017)(hello), then: retryFor(0x0017)(hello)}),
  // A key share without its key: the ServerHello's own fields are whole.
  'tls13-short-key-share': (hello) => serverHello13(
      hello, Buffer.alloc(32, 0x11),
      Buffer.concat([SUPPORTED_VERSIONS_13, extension(0x33, Buffer.from([0x00, 0x1d]))])),
  'key-exchange-trailing': (hello) => {
    const flight = acceptedFlight(hello);
    const exchange = flight[2];
    // One byte more in the message and in its record.
    const longer = Buffer.concat([exchange, Buffer.from([0])]);
    longer.writeUInt16BE(exchange.readUInt16BE(3) + 1, 3);
    longer.writeUIntBE(exchange.readUIntBE(6, 3) + 1, 6, 3);
    return [flight[0], flight[1], longer, flight[3]];
  },
  'hello-done-with-body': (hello) =>
      [...acceptedFlight(hello).slice(0, 3), handshakeRecord(14, Buffer.from([0]))],
  'unknown-extension-twice': () => serverHello({
    extensions: Buffer.concat(
        [RENEGOTIATION_INFO, extension(0xfafa, EMPTY), extension(0xfafa, EMPTY), extension(13, EMPTY)])
  }),
  'retry-offered-group': retryFor(0x001d),
  'retry-unoffered-group': retryFor(0x0019),
  'key-exchange-signed-with-rsa': () => [
    serverHello(), serverCertificate(), serverKeyExchange(0x001d, X25519_POINT, 0x0804)
  ],
};

// HTTP/2 over TLS, written by hand: the server's SETTINGS, then a DATA
// frame on stream 0 once the client has spoken.
function h2GarbageServer() {
  const settings = Buffer.from([0, 0, 0, 4, 0, 0, 0, 0, 0]);
  const dataOnStream0 = Buffer.from([0, 0, 1, 0, 0, 0, 0, 0, 0, 0x78]);
  return tls.createServer({...options, ALPNProtocols: ['h2']}, (socket) => {
    socket.on('error', () => {});
    socket.write(settings);
    socket.once('data', () => socket.write(dataOnStream0));
  });
}

// HTTP/2 over TLS, written by hand: the first request (the first HEADERS
// frame after the client's preface) gets a head announcing 100 bytes (or,
// `long`, 5), a DATA frame of 10 bytes that ends the stream (or, `long`,
// does not), and a RST_STREAM CANCEL, all in one write.
function h2ResetLateServer(long) {
  const frame = (type, flags, stream, payload) => {
    const head = Buffer.from([0, 0, 0, type, flags, 0, 0, 0, 0]);
    head.writeUIntBE(payload.length, 0, 3);
    head.writeUInt32BE(stream, 5);
    return Buffer.concat([head, payload]);
  };
  // HPACK: :status 200 (static index 8); content-length (static name 28)
  // "100", not indexed.
  const block = long ? Buffer.from([0x88, 0x0f, 0x0d, 0x01, 0x35]) :
                       Buffer.from([0x88, 0x0f, 0x0d, 0x03, 0x31, 0x30, 0x30]);
  return tls.createServer({...options, ALPNProtocols: ['h2']}, (socket) => {
    socket.on('error', () => {});
    socket.write(frame(4, 0, 0, Buffer.alloc(0)));
    let pending = Buffer.alloc(0);
    let offset = 24;  // the client's connection preface
    socket.on('data', (bytes) => {
      pending = Buffer.concat([pending, bytes]);
      while (pending.length >= offset + 9) {
        const length = pending.readUIntBE(offset, 3);
        const type = pending[offset + 3];
        const stream = pending.readUInt32BE(offset + 5) & 0x7fffffff;
        if (pending.length < offset + 9 + length) break;
        offset += 9 + length;
        if (type !== 1) continue;
        const cancel = Buffer.alloc(4);
        cancel.writeUInt32BE(8);
        socket.write(Buffer.concat([
          frame(1, 0x4, stream, block), frame(0, long ? 0 : 0x1, stream, Buffer.from('0123456789')),
          frame(3, 0, stream, cancel)
        ]));
      }
    });
  });
}

let server;
if (mode === 'h1') {
  server = https.createServer(options, handle);
} else if (mode === 'weak-tls') {
  server = https.createServer(
      {...options, ciphers: 'AES128-SHA', minVersion: 'TLSv1.2', maxVersion: 'TLSv1.2'}, handle);
} else if (mode === 'old-tls') {
  server = https.createServer(
      {...options, ciphers: 'DEFAULT@SECLEVEL=0', minVersion: 'TLSv1', maxVersion: 'TLSv1.1'},
      handle);
} else if (mode === 'alpn-other') {
  server = https.createServer({...options, ALPNProtocols: ['x-other']}, handle);
} else if (mode === 'client-cert' || mode === 'client-cert12') {
  server = https.createServer(
      {
        ...options,
        requestCert: true,
        rejectUnauthorized: true,
        ca: [fs.readFileSync(certFile)],
        maxVersion: mode === 'client-cert' ? 'TLSv1.3' : 'TLSv1.2',
      },
      handle);
} else if (mode === 'silent') {
  server = tcpServer(undefined);
} else if (mode === 'hello-eof') {
  server = tcpServer(null);
} else if (mode === 'hello-close') {
  // An alert record: TLS 1.2, two bytes, level warning, close_notify.
  server = tcpServer(Buffer.from([0x15, 0x03, 0x03, 0x00, 0x02, 0x01, 0x00]));
} else if (mode === 'plain') {
  server = tcpServer('HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n');
} else if (Object.hasOwn(FLIGHTS, mode)) {
  server = flightServer(FLIGHTS[mode]);
} else if (mode === 'h2-garbage') {
  server = h2GarbageServer();
} else if (mode === 'h2-reset-late' || mode === 'h2-reset-long') {
  server = h2ResetLateServer(mode === 'h2-reset-long');
} else if (mode === 'goaway-first' || mode === 'goaway-first-all') {
  // goaway-first-all names every stream as processed, and answers none.
  const all = mode === 'goaway-first-all';
  server = http2.createSecureServer(options, all ? () => {} : handle);
  server.on('session', (session) => {
    session.goaway(http2.constants.NGHTTP2_NO_ERROR, all ? 2 ** 31 - 1 : 0);
    console.log('goaway sent');
    setTimeout(() => session.socket._parent.destroy(), 100);
  });
} else {
  server = http2.createSecureServer(options, handle);
}
server.on('tlsClientError', () => {});
server.on('sessionError', () => {});
server.on('clientError', (e, socket) => socket.destroy());
server.on('error', (e) => {
  console.error(e);
  process.exit(1);
});
server.listen(Number(port), '127.0.0.1');
