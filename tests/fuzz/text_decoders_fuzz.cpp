// Every WHATWG decoder on arbitrary bytes.
//
// The first byte picks the fallback encoding (all of the standard's
// encodings, replacement and x-user-defined included); the rest is the body.
// Properties: the output is well-formed UTF-8 without surrogates or code
// points above U+10FFFF; it grows at most linearly with the input; UTF-8
// input that is already well-formed comes out unchanged; a single-byte
// encoding gives exactly one code point per byte; decoding is deterministic.

#include <cstdint>
#include <span>
#include <string>

#include "fuzz/fuzz_check.h"
#include "text/text_decode.h"

namespace {

using quorrel::EncodingId;

constexpr int ENCODING_COUNT = static_cast<int>(EncodingId::XUserDefined) + 1;

bool is_single_byte(EncodingId id) {
  return id >= EncodingId::Ibm866 && id <= EncodingId::XMacCyrillic;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const auto fallback = static_cast<EncodingId>(data[0] % ENCODING_COUNT);
  const std::span<const std::uint8_t> body(data + 1, size - 1);

  const std::string text = quorrel::decode_text(body, fallback);
  const long count = quorrel::fuzz::utf8_code_points(text);
  FUZZ_CHECK(count >= 0);
  // No decoder makes more than two code points of one byte (Big5 makes two
  // of two bytes at most; ISO-2022-JP's error paths one per byte).
  FUZZ_CHECK(static_cast<std::size_t>(count) <= 2 * body.size() + 1);
  FUZZ_CHECK(text == quorrel::decode_text(body, fallback));

  const bool has_bom =
      (body.size() >= 3 && body[0] == 0xEF && body[1] == 0xBB && body[2] == 0xBF) ||
      (body.size() >= 2 &&
       ((body[0] == 0xFE && body[1] == 0xFF) || (body[0] == 0xFF && body[1] == 0xFE)));
  if (!has_bom) {
    if (fallback == EncodingId::Utf8) {
      const std::string raw(body.begin(), body.end());
      if (quorrel::fuzz::utf8_code_points(raw) >= 0) FUZZ_CHECK(text == raw);
    }
    if (is_single_byte(fallback) || fallback == EncodingId::XUserDefined)
      FUZZ_CHECK(static_cast<std::size_t>(count) == body.size());
    if (fallback == EncodingId::Replacement) FUZZ_CHECK(count == (body.empty() ? 0 : 1));
  }
  return 0;
}
