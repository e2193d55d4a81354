/*
 * Feeds bytes to one OpenSSL digest context set up at construction, and reads the digest by
 * finishing a copy, so updates and reads may alternate. Failed OpenSSL calls go to internal_fault.
 */
#include "verify/sha256.h"

#include <openssl/evp.h>

#include "errors/internal_fault.h"

namespace quorrel {

struct Sha256Stream::Context {
  EVP_MD_CTX* md = nullptr;
  ~Context() { EVP_MD_CTX_free(md); }
};

Sha256Stream::Sha256Stream() : context_(std::make_unique<Context>()) {
  context_->md = EVP_MD_CTX_new();
  if (context_->md == nullptr || EVP_DigestInit_ex(context_->md, EVP_sha256(), nullptr) != 1) {
    internal_fault("SHA-256 is not available");
  }
}

// Defaulted here, where Context is complete, because unique_ptr needs the full type to delete it.
// A moved-from stream holds no context.
Sha256Stream::Sha256Stream(Sha256Stream&&) noexcept = default;
Sha256Stream& Sha256Stream::operator=(Sha256Stream&&) noexcept = default;
Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::update(std::span<const std::uint8_t> bytes) {
  if (!bytes.empty() && EVP_DigestUpdate(context_->md, bytes.data(), bytes.size()) != 1) {
    internal_fault("SHA-256 update failed");
  }
}

std::string Sha256Stream::hex() const {
  // Finishing a copy leaves this stream usable.
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  unsigned char digest[32];
  unsigned int length = 0;
  if (copy == nullptr || EVP_MD_CTX_copy_ex(copy, context_->md) != 1 ||
      EVP_DigestFinal_ex(copy, digest, &length) != 1 || length != sizeof digest) {
    internal_fault("SHA-256 finish failed");
  }
  EVP_MD_CTX_free(copy);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string text(64, '0');
  for (std::size_t k = 0; k < 32; ++k) {
    // High nibble first: byte 0xA7 at k = 1 puts 'a' in text[2] and '7' in text[3].
    text[2 * k] = HEX[digest[k] >> 4];
    text[2 * k + 1] = HEX[digest[k] & 0x0F];
  }
  return text;
}

}  // namespace quorrel
