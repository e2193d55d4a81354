// The scan of handshake messages in the clear (what a server sends before
// encryption starts) on arbitrary bytes, arriving in arbitrary pieces.
//
// Input: one byte that chooses how the bytes are cut into reads, then the
// bytes. Properties:
//  - the message types found are those of a plain model that reads the
//    whole stream at once: records up to the first ChangeCipherSpec, the
//    bodies of the handshake records joined, and in them each message's
//    type, at most 64 of them;
//  - how the bytes are cut into reads changes nothing.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "tls/tls_trace.h"

namespace {

std::vector<int> model(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> handshake;
  std::size_t at = 0;
  while (size - at >= 5) {
    const int type = data[at];
    const std::size_t length = (std::size_t{data[at + 3]} << 8) | data[at + 4];
    if (type == 20) break;
    at += 5;
    const std::size_t body = length < size - at ? length : size - at;
    if (type == 22) handshake.insert(handshake.end(), data + at, data + at + body);
    at += body;
  }
  std::vector<int> types;
  std::size_t m = 0;
  while (handshake.size() - m >= 4 && types.size() < 64) {
    types.push_back(handshake[m]);
    const std::size_t length = (std::size_t{handshake[m + 1]} << 16) |
                               (std::size_t{handshake[m + 2]} << 8) | handshake[m + 3];
    m += 4;
    if (length > handshake.size() - m) break;
    m += length;
  }
  return types;
}

std::vector<int> scanned(const quorrel::PlainHandshakeScan& scan) {
  std::vector<int> types;
  for (std::size_t i = 0; scan.type_of(i); ++i) types.push_back(*scan.type_of(i));
  return types;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::uint32_t cut = data[0] * 2654435761u + 1;
  ++data;
  --size;

  quorrel::PlainHandshakeScan whole;
  whole.feed(data, size);
  FUZZ_CHECK(scanned(whole) == model(data, size));

  quorrel::PlainHandshakeScan pieces;
  for (std::size_t at = 0; at < size;) {
    cut = cut * 1103515245u + 12345u;
    const std::size_t piece = 1 + (cut >> 16) % 23;
    const std::size_t n = piece < size - at ? piece : size - at;
    pieces.feed(data + at, n);
    at += n;
  }
  FUZZ_CHECK(scanned(pieces) == scanned(whole));
  return 0;
}
