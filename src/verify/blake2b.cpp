#include "verify/blake2b.h"

#include <openssl/evp.h>

#include "errors/internal_fault.h"

namespace quorrel {

struct Blake2b512Stream::Context {
  EVP_MD_CTX* md = nullptr;
  ~Context() { EVP_MD_CTX_free(md); }
};

Blake2b512Stream::Blake2b512Stream() : context_(std::make_unique<Context>()) {
  context_->md = EVP_MD_CTX_new();
  if (context_->md == nullptr || EVP_DigestInit_ex(context_->md, EVP_blake2b512(), nullptr) != 1) {
    internal_fault("BLAKE2b-512 is not available");
  }
}

Blake2b512Stream::Blake2b512Stream(Blake2b512Stream&&) noexcept = default;
Blake2b512Stream& Blake2b512Stream::operator=(Blake2b512Stream&&) noexcept = default;
Blake2b512Stream::~Blake2b512Stream() = default;

void Blake2b512Stream::update(std::span<const std::uint8_t> bytes) {
  if (!bytes.empty() && EVP_DigestUpdate(context_->md, bytes.data(), bytes.size()) != 1) {
    internal_fault("BLAKE2b-512 update failed");
  }
}

std::array<std::uint8_t, 64> Blake2b512Stream::digest() const {
  // Finishing a copy leaves this stream usable.
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  std::array<std::uint8_t, 64> digest{};
  unsigned int length = 0;
  if (copy == nullptr || EVP_MD_CTX_copy_ex(copy, context_->md) != 1 ||
      EVP_DigestFinal_ex(copy, digest.data(), &length) != 1 || length != digest.size()) {
    internal_fault("BLAKE2b-512 finish failed");
  }
  EVP_MD_CTX_free(copy);
  return digest;
}

std::array<std::uint8_t, 64> blake2b512(std::span<const std::uint8_t> bytes) {
  Blake2b512Stream stream;
  stream.update(bytes);
  return stream.digest();
}

}  // namespace quorrel
