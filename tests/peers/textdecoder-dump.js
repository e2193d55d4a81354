'use strict';
// Decodes byte strings with Node's TextDecoder, for the differential test of
// the bootstrapper's own decoders (tests/integration/text_decode_node_test.cpp).
//
// Usage: node tests/peers/textdecoder-dump.js CASES
// CASES has one case per line: a label, a tab, the bytes in hex (possibly
// none). For each case one line goes to standard output: the encoding name
// TextDecoder resolved the label to (or "unsupported"), a tab, and the decoded
// text as hex of its UTF-8 bytes. Decoding is non-fatal (U+FFFD for errors),
// in one call, as one whole body.

const fs = require('fs');

const lines = fs.readFileSync(process.argv[2], 'latin1').split('\n');
const out = [];
for (const line of lines) {
  if (line === '') continue;
  const tab = line.indexOf('\t');
  const label = line.slice(0, tab);
  const bytes = Buffer.from(line.slice(tab + 1), 'hex');
  let decoder;
  try {
    decoder = new TextDecoder(label);
  } catch (e) {
    out.push('unsupported\t');
    continue;
  }
  const text = decoder.decode(bytes);
  out.push(decoder.encoding + '\t' + Buffer.from(text, 'utf8').toString('hex'));
}
process.stdout.write(out.join('\n') + '\n');
