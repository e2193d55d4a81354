#pragma once
// SHA-256 over bytes that arrive in pieces.

#include <cstdint>
#include <span>
#include <string>

#include "verify/digest_stream.h"

namespace quorrel {

// An incremental SHA-256 (OpenSSL's, with its SHA-NI/AVX2 code paths).
// Owns its context; a context that cannot be made is an internal fault.
class Sha256Stream {
 public:
  void update(std::span<const std::uint8_t> bytes) { stream_.update(bytes); }

  // The digest of everything so far as 64 lower-case hexadecimal characters;
  // the stream may go on afterwards.
  std::string hex() const;

 private:
  DigestStream stream_{DigestAlgorithm::Sha256};
};

}  // namespace quorrel
