// The raw DEFLATE decoder on arbitrary bytes, against zlib's.
//
// Input: two bytes that choose the output buffer's size (their value times
// 4, little-endian: up to 256 KiB), then the stream. Properties:
//  - it inflates exactly when zlib's inflate (raw, window 2^15) ends the
//    stream with every input byte used and no more output than the buffer
//    holds, and then to the same bytes;
//  - it reads and writes only the spans it is given (the buffers are sized
//    exactly, so AddressSanitizer sees any step outside).

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "inflate/inflate.h"

namespace {

// zlib's verdict on the stream, and its output.
std::optional<std::vector<std::uint8_t>> zlib_inflate(std::span<const std::uint8_t> in,
                                                      std::size_t capacity) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) std::abort();
  // One byte more than the buffer, so that a stream that would need more is
  // told from one that fills it exactly.
  std::vector<std::uint8_t> out(capacity + 1);
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&z, Z_FINISH);
  const bool whole = rc == Z_STREAM_END && z.avail_in == 0 && z.total_out <= capacity;
  out.resize(z.total_out);
  inflateEnd(&z);
  if (!whole) return std::nullopt;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t capacity = (std::size_t{data[0]} | std::size_t{data[1]} << 8) * 4;
  const std::vector<std::uint8_t> stream(data + 2, data + size);
  std::vector<std::uint8_t> out(capacity);

  const auto written = quorrel::inflate_raw(stream, out);
  const auto expected = zlib_inflate(stream, capacity);
  FUZZ_CHECK(written.has_value() == expected.has_value());
  if (written) {
    FUZZ_CHECK(*written == expected->size());
    FUZZ_CHECK(std::equal(expected->begin(), expected->end(), out.begin()));
  }
  return 0;
}
