#pragma once
// BLAKE2b-512 over bytes that arrive in pieces: the digest the publisher's
// prehashed signature signs.

#include <array>
#include <cstdint>
#include <memory>
#include <span>

namespace quorrel {

// An incremental BLAKE2b-512 (OpenSSL's). Owns its context; a context that
// cannot be made is an internal fault.
class Blake2b512Stream {
 public:
  Blake2b512Stream();
  Blake2b512Stream(Blake2b512Stream&&) noexcept;
  Blake2b512Stream& operator=(Blake2b512Stream&&) noexcept;
  ~Blake2b512Stream();

  void update(std::span<const std::uint8_t> bytes);

  // The digest of everything so far; the stream may go on afterwards.
  std::array<std::uint8_t, 64> digest() const;

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// The BLAKE2b-512 of `bytes` in one pass.
std::array<std::uint8_t, 64> blake2b512(std::span<const std::uint8_t> bytes);

}  // namespace quorrel
