// The checksum token scan and comparison on arbitrary text.
//
// First byte even: the rest is a checksum body, decoded as UTF-8 the way
// the fetch decodes it, and checked against an empty installer. The token
// must be a non-empty slice of the text that starts after white space only
// and ends at white space or the end; no token means "checksum file was
// empty". The undecoded bytes go through the scan as well, for memory
// safety alone.
//
// First byte odd: the rest is an installer; a checksum text is built around
// its real digest (white space before it drawn from all 25 White_Space
// characters, letters in random case, white space and junk after it). That
// text must pass, and the same text with one digest character changed,
// dropped or added must fail with the mismatch text.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "text/text_decode.h"
#include "text/utf16.h"
#include "verify/verify.h"

namespace {

using quorrel::append_utf8;

constexpr std::array<char32_t, 25> WHITE_SPACE = {
    0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
    0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
    0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};

bool is_ascii_white_space_byte(unsigned char c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20;
}

void check_raw_text(std::string_view text) {
  const auto token = quorrel::first_checksum_token(text);
  const auto result = quorrel::verify_installer({}, text);
  if (!token) {
    FUZZ_CHECK(!result && result.error().text == quorrel::CHECKSUM_EMPTY_TEXT);
    for (char c : text) FUZZ_CHECK(!(c > 0x20 && c < 0x7F));  // no visible ASCII at all
    return;
  }
  FUZZ_CHECK(!token->empty());
  FUZZ_CHECK(token->data() >= text.data() &&
             token->data() + token->size() <= text.data() + text.size());
  const std::size_t start = static_cast<std::size_t>(token->data() - text.data());
  const std::size_t end = start + token->size();
  // Visible ASCII is never white space: nothing visible is skipped before
  // the token, and the token runs through every visible byte after its start.
  for (std::size_t i = 0; i < start; ++i) FUZZ_CHECK(!(text[i] > 0x20 && text[i] < 0x7F));
  FUZZ_CHECK(!is_ascii_white_space_byte(static_cast<unsigned char>(text[start])));
  for (std::size_t i = start; i < end; ++i)
    FUZZ_CHECK(!is_ascii_white_space_byte(static_cast<unsigned char>(text[i])));
  if (end < text.size()) {
    FUZZ_CHECK(!(text[end] > 0x20 && text[end] < 0x7F));
  }
  std::string lowered(*token);
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const bool equal = lowered == quorrel::sha256_hex({});
  FUZZ_CHECK(result.has_value() == equal);
  if (!result) FUZZ_CHECK(result.error().text == quorrel::CHECKSUM_MISMATCH_TEXT);
}

void check_built_text(std::span<const std::uint8_t> installer) {
  const std::string digest = quorrel::sha256_hex(installer);
  FUZZ_CHECK(digest.size() == 64);
  for (char c : digest) FUZZ_CHECK((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));

  // The installer's own bytes choose the layout, so every choice is reached.
  std::size_t k = 0;
  auto next = [&]() -> std::uint8_t {
    return installer.empty() ? 0 : installer[k++ % installer.size()];
  };
  std::string text;
  for (int n = next() % 4; n > 0; --n) append_utf8(text, WHITE_SPACE[next() % WHITE_SPACE.size()]);
  std::string token = digest;
  for (char& c : token)
    if (c >= 'a' && c <= 'f' && (next() & 1)) c = static_cast<char>(c - 'a' + 'A');
  std::string after;
  if (next() & 1) {
    append_utf8(after, WHITE_SPACE[next() % WHITE_SPACE.size()]);
    after += next() & 1 ? " *QuorrelClient-Setup.exe\r\n" : "  QuorrelClient-Setup.exe\n";
  }
  const auto good = quorrel::verify_installer(installer, text + token + after);
  FUZZ_CHECK(good.has_value());

  const std::size_t at = next() % token.size();
  std::string changed = token;
  changed[at] = changed[at] == '0' ? '1' : '0';
  std::string shorter = token;
  shorter.erase(at, 1);
  std::string longer = token;
  longer.insert(at, 1, static_cast<char>('0' + next() % 10));
  for (const std::string& wrong : {changed, shorter, longer}) {
    const auto bad = quorrel::verify_installer(installer, text + wrong + after);
    FUZZ_CHECK(!bad && bad.error().text == quorrel::CHECKSUM_MISMATCH_TEXT);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  if (data[0] % 2 == 0) {
    const std::string_view undecoded(reinterpret_cast<const char*>(rest.data()), rest.size());
    if (const auto token = quorrel::first_checksum_token(undecoded)) {
      FUZZ_CHECK(!token->empty() && token->data() >= undecoded.data() &&
                 token->data() + token->size() <= undecoded.data() + undecoded.size());
    }
    check_raw_text(quorrel::decode_text(rest, quorrel::EncodingId::Utf8));
  } else {
    check_built_text(rest);
  }
  // The white-space table against the 25 characters, at three code points
  // drawn from the input.
  for (std::size_t i = 0; i + 2 < rest.size() && i < 9; i += 3) {
    const char32_t c =
        (char32_t(rest[i]) << 16 | char32_t(rest[i + 1]) << 8 | rest[i + 2]) % 0x110000;
    bool listed = false;
    for (char32_t w : WHITE_SPACE) listed = listed || w == c;
    FUZZ_CHECK(quorrel::is_unicode_white_space(c) == listed);
  }
  return 0;
}
