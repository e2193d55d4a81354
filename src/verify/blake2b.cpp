#include "verify/blake2b.h"

namespace quorrel {

std::array<std::uint8_t, 64> blake2b512(std::span<const std::uint8_t> bytes) {
  Blake2b512Stream stream;
  stream.update(bytes);
  return stream.digest();
}

}  // namespace quorrel
