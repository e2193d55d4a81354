#pragma once
// SHA-256 over bytes that arrive in pieces.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace quorrel {

// An incremental SHA-256 (OpenSSL's, with its SHA-NI/AVX2 code paths).
// Owns its context; a context that cannot be made is an internal fault.
class Sha256Stream {
 public:
  Sha256Stream();
  Sha256Stream(Sha256Stream&&) noexcept;
  Sha256Stream& operator=(Sha256Stream&&) noexcept;
  ~Sha256Stream();

  void update(std::span<const std::uint8_t> bytes);

  // The digest of everything so far as 64 lower-case hexadecimal characters;
  // the stream may go on afterwards.
  std::string hex() const;

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

}  // namespace quorrel
