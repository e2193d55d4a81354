// Content-Type charset extraction and encoding labels on arbitrary bytes.
//
// Properties:
//  - a charset is found only in a value of visible ASCII, SP and HTAB;
//  - a label resolves to the same encoding as that encoding's own name does,
//    and whatever its letter case and surrounding ASCII white space;
//  - a plain token put after "text/plain; charset=" comes back unchanged,
//    also when quoted.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "text/text_decode.h"

namespace {

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

void check_label(std::string_view label) {
  const auto id = quorrel::get_encoding(label);
  if (!id) return;
  const std::string_view name = quorrel::encoding_name(*id);
  FUZZ_CHECK(!name.empty());
  FUZZ_CHECK(quorrel::get_encoding(name) == id);
  std::string shouted = " \t" + std::string(label) + "\r\n\f";
  for (char& c : shouted)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  FUZZ_CHECK(quorrel::get_encoding(shouted) == id);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const auto charset = quorrel::charset_from_content_type(input);
  if (charset) {
    for (char ch : input) {
      const auto c = static_cast<unsigned char>(ch);
      FUZZ_CHECK(c == '\t' || (c >= 0x20 && c <= 0x7E));
    }
    check_label(*charset);
  }
  const quorrel::EncodingId chosen = quorrel::encoding_for_content_type(input);
  FUZZ_CHECK(!quorrel::encoding_name(chosen).empty());
  FUZZ_CHECK(quorrel::encoding_for_content_type(std::nullopt) == quorrel::EncodingId::Utf8);
  check_label(input);

  if (!input.empty() && std::ranges::all_of(input, is_token_char)) {
    const std::string plain = "text/plain; charset=" + std::string(input);
    FUZZ_CHECK(quorrel::charset_from_content_type(plain) == std::string(input));
    const std::string quoted = "text/plain;charset=\"" + std::string(input) + "\"; x=y";
    FUZZ_CHECK(quorrel::charset_from_content_type(quoted) == std::string(input));
  }
  return 0;
}
