#pragma once
// An incremental digest of OpenSSL's over bytes that arrive in pieces: the
// one context code behind Sha256Stream and Blake2b512Stream.

#include <cstdint>
#include <memory>
#include <span>

namespace quorrel {

enum class DigestAlgorithm : std::uint8_t { Sha256, Blake2b512 };

// Owns its context; a context that cannot be made, or an update or finish
// that fails, is an internal fault.
class DigestStream {
 public:
  explicit DigestStream(DigestAlgorithm algorithm);
  DigestStream(DigestStream&&) noexcept;
  DigestStream& operator=(DigestStream&&) noexcept;
  ~DigestStream();

  void update(std::span<const std::uint8_t> bytes);

  // Writes the digest of everything so far into `out`, whose size must be
  // the algorithm's digest size; the stream may go on afterwards.
  void digest_into(std::span<std::uint8_t> out) const;

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

}  // namespace quorrel
