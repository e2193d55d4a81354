#!/usr/bin/env node
// An RFC 3161 time-stamping authority for the signing check: a plain HTTP
// server on 127.0.0.1 that answers each POSTed timestamp query with the reply
// of `openssl ts -reply` (the TSA's key, certificate and serial file are
// named in the openssl configuration CONFIG).
//
// Usage: node timestamp-server.js CONFIG WORKDIR
// Prints "port N" once it listens on a port of its own choosing; each query
// and reply is kept in WORKDIR (query-N.tsq, reply-N.tsr). Ends on SIGTERM.
'use strict';
const http = require('http');
const fs = require('fs');
const path = require('path');
const { execFile } = require('child_process');

const [config, workdir] = process.argv.slice(2);
if (!config || !workdir) {
  console.error('usage: timestamp-server.js CONFIG WORKDIR');
  process.exit(64);
}
let count = 0;

const server = http.createServer((req, res) => {
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => {
    if (req.method !== 'POST') {
      res.writeHead(405).end();
      return;
    }
    count += 1;
    const query = path.join(workdir, `query-${count}.tsq`);
    const reply = path.join(workdir, `reply-${count}.tsr`);
    fs.writeFileSync(query, Buffer.concat(chunks));
    execFile('openssl', ['ts', '-reply', '-config', config, '-queryfile', query, '-out', reply],
      (err, _stdout, stderr) => {
        if (err) {
          console.error(`openssl ts -reply failed: ${stderr}`);
          res.writeHead(500).end();
          return;
        }
        const body = fs.readFileSync(reply);
        res.writeHead(200, { 'Content-Type': 'application/timestamp-reply',
                             'Content-Length': body.length });
        res.end(body);
        console.log(`reply ${count}: ${body.length} bytes`);
      });
  });
});
server.listen(0, '127.0.0.1', () => console.log(`port ${server.address().port}`));
process.on('SIGTERM', () => server.close(() => process.exit(0)));
