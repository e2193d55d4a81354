/*
 * Spells the 32-byte digest as text, high nibble first, so a byte 0xa5 becomes "a5".
 */
#include "verify/sha256.h"

namespace quorrel {

std::string Sha256Stream::hex() const {
  unsigned char digest[32];
  stream_.digest_into(digest);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string text(64, '0');
  for (std::size_t k = 0; k < 32; ++k) {
    text[2 * k] = HEX[digest[k] >> 4];
    text[2 * k + 1] = HEX[digest[k] & 0x0F];
  }
  return text;
}

}  // namespace quorrel
