#pragma once
// BLAKE2b-512 over bytes that arrive in pieces: the digest the publisher's
// prehashed signature signs.

#include <array>
#include <cstdint>
#include <span>

#include "verify/digest_stream.h"

namespace quorrel {

// An incremental BLAKE2b-512 (OpenSSL's). Owns its context; a context that
// cannot be made is an internal fault.
class Blake2b512Stream {
 public:
  void update(std::span<const std::uint8_t> bytes) { stream_.update(bytes); }

  // The digest of everything so far; the stream may go on afterwards.
  std::array<std::uint8_t, 64> digest() const {
    std::array<std::uint8_t, 64> out{};
    stream_.digest_into(out);
    return out;
  }

 private:
  DigestStream stream_{DigestAlgorithm::Blake2b512};
};

// The BLAKE2b-512 of `bytes` in one pass.
std::array<std::uint8_t, 64> blake2b512(std::span<const std::uint8_t> bytes);

}  // namespace quorrel
