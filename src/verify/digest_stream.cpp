/*
 * Feeds bytes into an OpenSSL digest context kept behind a pointer, so the header needs no OpenSSL
 * types. The constructor readies the context for one algorithm, update adds to it, and digest_into
 * finishes a duplicate. An OpenSSL failure goes to internal_fault with the algorithm's name.
 */
#include "verify/digest_stream.h"

#include <openssl/evp.h>

#include <algorithm>
#include <string>

#include "errors/internal_fault.h"

namespace quorrel {

struct DigestStream::Context {
  EVP_MD_CTX* md = nullptr;
  const char* name = "";
  ~Context() { EVP_MD_CTX_free(md); }
};

DigestStream::DigestStream(DigestAlgorithm algorithm) : context_(std::make_unique<Context>()) {
  const bool sha256 = algorithm == DigestAlgorithm::Sha256;
  context_->name = sha256 ? "SHA-256" : "BLAKE2b-512";
  context_->md = EVP_MD_CTX_new();
  if (context_->md == nullptr ||
      EVP_DigestInit_ex(context_->md, sha256 ? EVP_sha256() : EVP_blake2b512(), nullptr) != 1) {
    internal_fault(std::string(context_->name) + " is not available");
  }
}

// Defaulted here because unique_ptr needs the complete Context to delete it. A moved-from stream
// holds a null context_ and must be assigned to before update or digest_into.
DigestStream::DigestStream(DigestStream&&) noexcept = default;
DigestStream& DigestStream::operator=(DigestStream&&) noexcept = default;
DigestStream::~DigestStream() = default;

void DigestStream::update(std::span<const std::uint8_t> bytes) {
  if (!bytes.empty() && EVP_DigestUpdate(context_->md, bytes.data(), bytes.size()) != 1) {
    internal_fault(std::string(context_->name) + " update failed");
  }
}

void DigestStream::digest_into(std::span<std::uint8_t> out) const {
  // Finishing a copy leaves this stream usable.
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (copy == nullptr || EVP_MD_CTX_copy_ex(copy, context_->md) != 1 ||
      EVP_DigestFinal_ex(copy, digest, &length) != 1 || length != out.size()) {
    internal_fault(std::string(context_->name) + " finish failed");
  }
  EVP_MD_CTX_free(copy);
  std::copy(digest, digest + length, out.begin());
}

}  // namespace quorrel
