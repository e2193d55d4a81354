#include "verify/verify.h"

#include "verify/sha256.h"

namespace quorrel {
namespace {

// Decodes one UTF-8 character at `i`; the checksum text is valid UTF-8 (it
// comes out of the decoder), but a stray byte is taken as itself so that the
// scan never stops early or reads past the end.
char32_t decode_at(std::string_view text, std::size_t& i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char b = byte(i);
  std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  if (b < 0xC0 || i + len > text.size()) {
    ++i;
    return b;
  }
  char32_t c = b & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (byte(i + k) & 0x3F);
  i += len;
  return c;
}

}  // namespace

bool is_unicode_white_space(char32_t c) {
  if (c >= 0x09 && c <= 0x0D) return true;
  if (c >= 0x2000 && c <= 0x200A) return true;
  switch (c) {
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return false;
  }
}

std::optional<std::string_view> first_checksum_token(std::string_view text) {
  std::size_t i = 0;
  std::size_t start = std::string_view::npos;
  while (i < text.size()) {
    std::size_t at = i;
    bool space = is_unicode_white_space(decode_at(text, i));
    if (start == std::string_view::npos) {
      if (!space) start = at;
    } else if (space) {
      return text.substr(start, at - start);
    }
  }
  if (start == std::string_view::npos) return std::nullopt;
  return text.substr(start);
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  Sha256Stream stream;
  stream.update(bytes);
  return stream.hex();
}

std::expected<void, SetupError> verify_installer(std::span<const std::uint8_t> installer,
                                                 std::string_view checksum_text) {
  return verify_installer_digest(checksum_text, [installer] { return sha256_hex(installer); });
}

std::expected<void, SetupError> verify_installer_digest(
    std::string_view checksum_text, const std::function<std::string()>& digest_hex) {
  auto token = first_checksum_token(checksum_text);
  if (!token) return std::unexpected(SetupError{std::string(CHECKSUM_EMPTY_TEXT)});

  // Lower-casing A to Z alone decides the same as the full Unicode mapping:
  // the digest text is ASCII, so any token with a non-ASCII character can
  // never equal it, whatever that character maps to.
  std::string lowered(*token);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lowered != digest_hex()) {
    return std::unexpected(SetupError{std::string(CHECKSUM_MISMATCH_TEXT)});
  }
  return {};
}

}  // namespace quorrel
