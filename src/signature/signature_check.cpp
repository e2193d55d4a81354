/*
 * Decides whether an installer carries the publisher's signature. The signature file is parsed
 * first, then the key ids are compared, then two Ed25519 checks must both pass under the same key:
 * one over the installer or its digest, one over that signature joined with the trusted comment.
 * OpenSSL objects are held by unique_ptr, so every early return frees them.
 */
#include "signature/signature_check.h"

#include <openssl/evp.h>

#include <memory>
#include <vector>

namespace quorrel {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Ed25519 (pure, no pre-hash of its own) of `message` under `key`.
bool ed25519_holds(const std::array<std::uint8_t, 32>& key,
                   const std::array<std::uint8_t, 64>& signature,
                   std::span<const std::uint8_t> message) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  if (!pkey) return false;  // not a point of the curve
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  // The digest argument stays null because Ed25519 hashes the message itself; OpenSSL refuses a
  // separate digest here.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
    return false;
  }
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(),
                          message.size()) == 1;
}

}  // namespace

bool signature_holds(const PublisherKey& key, const MinisignSignature& signature,
                     std::span<const std::uint8_t> installer,
                     const std::function<Blake2b512Digest()>& installer_blake2b) {
  if (signature.key_id != key.id) return false;
  if (signature.form == SignedForm::Prehashed) {
    // The digest is asked for only in this form; a legacy signature covers the installer's bytes
    // directly.
    const Blake2b512Digest digest = installer_blake2b();
    if (!ed25519_holds(key.ed25519, signature.signature, digest)) return false;
  } else if (!ed25519_holds(key.ed25519, signature.signature, installer)) {
    return false;
  }
  // The signed message is the 64 signature bytes followed at once by the comment's text, without
  // its prefix or line end; any other layout would fail the check.
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  return ed25519_holds(key.ed25519, signature.global_signature, global);
}

std::expected<void, SetupError> verify_installer_signature(
    const PublisherKey& key, std::string_view signature_file,
    std::span<const std::uint8_t> installer,
    const std::function<Blake2b512Digest()>& installer_blake2b) {
  auto signature = parse_signature_file(signature_file);
  // A malformed file and a failed check give the same error text.
  if (!signature || !signature_holds(key, *signature, installer, installer_blake2b)) {
    return std::unexpected(SetupError{std::string(SIGNATURE_MISMATCH_TEXT)});
  }
  return {};
}

}  // namespace quorrel
