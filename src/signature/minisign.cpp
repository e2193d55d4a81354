/*
 * Splits minisign key and signature files into fixed-size fields, without judging whether a
 * signature holds. Text is cut into lines by next_line, base64 lines go through
 * decode_base64_exact into arrays of the exact size expected, and the bytes are then copied out by
 * position. Every parser gives nullopt at the first thing that does not fit, so a caller never
 * sees a half-filled result.
 */
#include "signature/minisign.h"

#include <cstring>
#include <span>

namespace quorrel {
namespace {

constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment: ";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";

int base64_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard base64 with padding, as minisign writes it, decoded into exactly
// `out.size()` bytes; false for any other length or character.
bool decode_base64_exact(std::string_view text, std::span<std::uint8_t> out) {
  if (text.empty() || text.size() % 4 != 0) return false;
  std::size_t pad = 0;
  if (text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
  // The length is settled before anything is written, so the loop cannot run past `out`. A 74-byte
  // field needs 100 characters with one '=': 25 * 3 - 1 = 74.
  if (text.size() / 4 * 3 - pad != out.size()) return false;
  std::size_t at = 0;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const unsigned char c = static_cast<unsigned char>(text[i + k]);
      int v = 0;
      if (c == '=') {
        // Padding may stand only in the last `pad` places of the last group; elsewhere '=' is an
        // error. An accepted '=' adds six zero bits.
        if (!last || k < 4 - pad) return false;
      } else {
        v = base64_value(c);
        if (v < 0) return false;
      }
      group = group << 6 | static_cast<std::uint32_t>(v);
    }
    const std::size_t bytes = last ? 3 - pad : 3;
    // The group holds 24 bits, first byte highest. "TQ==" gives 0x4D0000 with pad 2, so only the
    // byte 0x4D is written.
    for (std::size_t k = 0; k < bytes; ++k) out[at++] = static_cast<std::uint8_t>(group >> (16 - 8 * k));
  }
  return true;
}

// Splits off the next line (without its line feed); the text of a line ends
// at its first carriage return. nullopt when no line is left.
std::optional<std::string_view> next_line(std::string_view& rest) {
  if (rest.empty()) return std::nullopt;
  const std::size_t end = rest.find('\n');
  std::string_view line = rest.substr(0, end);
  // A last line without a line feed takes all that is left. An empty line still returns an empty
  // view, which differs from nullopt.
  rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  if (const std::size_t cr = line.find('\r'); cr != std::string_view::npos) line = line.substr(0, cr);
  return line;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::optional<PublisherKey> parse_public_key_line(std::string_view base64) {
  std::array<std::uint8_t, 42> raw{};
  if (!decode_base64_exact(base64, raw)) return std::nullopt;
  if (raw[0] != 'E' || raw[1] != 'd') return std::nullopt;
  PublisherKey key;
  // The 42 bytes are 2 of algorithm, 8 of key id and 32 of key, hence the offsets 2 and 10.
  std::memcpy(key.id.data(), raw.data() + 2, key.id.size());
  std::memcpy(key.ed25519.data(), raw.data() + 10, key.ed25519.size());
  return key;
}

std::optional<PublisherKey> parse_public_key_file(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  auto comment = next_line(text);
  if (!comment || !starts_with(*comment, UNTRUSTED_PREFIX)) return std::nullopt;
  auto line = next_line(text);
  if (!line) return std::nullopt;
  return parse_public_key_line(*line);
}

std::optional<MinisignSignature> parse_signature_file(std::string_view text) {
  // minisign reads the lines as C strings; a NUL byte has no place in them.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  auto untrusted = next_line(text);
  if (!untrusted || !starts_with(*untrusted, UNTRUSTED_PREFIX)) return std::nullopt;
  auto signature_line = next_line(text);
  auto trusted = next_line(text);
  auto global_line = next_line(text);
  // next_line keeps returning nullopt once the text is used up, so one test after three reads
  // catches any missing line.
  if (!signature_line || !trusted || !global_line) return std::nullopt;
  if (!starts_with(*trusted, TRUSTED_PREFIX)) return std::nullopt;

  std::array<std::uint8_t, 74> raw{};
  if (!decode_base64_exact(*signature_line, raw)) return std::nullopt;
  MinisignSignature signature;
  // Only the case of the second letter tells the two forms apart, and it decides what the
  // signature is checked against.
  if (raw[0] == 'E' && raw[1] == 'D') {
    signature.form = SignedForm::Prehashed;
  } else if (raw[0] == 'E' && raw[1] == 'd') {
    signature.form = SignedForm::Legacy;
  } else {
    return std::nullopt;
  }
  std::memcpy(signature.key_id.data(), raw.data() + 2, signature.key_id.size());
  std::memcpy(signature.signature.data(), raw.data() + 10, signature.signature.size());
  signature.trusted_comment = std::string(trusted->substr(TRUSTED_PREFIX.size()));
  if (!decode_base64_exact(*global_line, signature.global_signature)) return std::nullopt;
  return signature;
}

std::string key_id_text(const KeyId& id) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string text;
  // Runs from the last byte to the first, since the id is little-endian: bytes 01 02 up to 08
  // print as 0807060504030201.
  for (std::size_t k = id.size(); k-- > 0;) {
    text += HEX[id[k] >> 4];
    text += HEX[id[k] & 0x0F];
  }
  return text;
}

}  // namespace quorrel
