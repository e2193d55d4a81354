// The cryptographic step of certificate signatures, with OpenSSL: the only
// file of this room that uses it.

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "x509/signature.h"

namespace quorrel::x509 {

// Unreadable keys, OpenSSL errors and wrong signatures all give false, so callers cannot tell them
// apart.
bool openssl_verify_signature(SignatureScheme scheme, Bytes spki_der, Bytes message,
                              Bytes signature) {
  // d2i_PUBKEY advances the pointer it is given, so it gets a local one.
  const unsigned char* p = spki_der.data();
  EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, static_cast<long>(spki_der.size()));
  if (key == nullptr) {
    // OpenSSL's error queue belongs to the thread; entries left here could be mistaken for
    // failures of later calls.
    ERR_clear_error();
    return false;
  }
  // Stays null for Ed25519, which hashes internally and must be set up without a digest.
  const EVP_MD* md = nullptr;
  bool pss = false;
  switch (scheme) {
    case SignatureScheme::EcdsaP256Sha256:
    case SignatureScheme::EcdsaP384Sha256:
    case SignatureScheme::RsaPkcs1Sha256:
      md = EVP_sha256();
      break;
    case SignatureScheme::EcdsaP256Sha384:
    case SignatureScheme::EcdsaP384Sha384:
    case SignatureScheme::RsaPkcs1Sha384:
      md = EVP_sha384();
      break;
    case SignatureScheme::RsaPkcs1Sha512:
      md = EVP_sha512();
      break;
    case SignatureScheme::RsaPssSha256:
      md = EVP_sha256();
      pss = true;
      break;
    case SignatureScheme::RsaPssSha384:
      md = EVP_sha384();
      pss = true;
      break;
    case SignatureScheme::RsaPssSha512:
      md = EVP_sha512();
      pss = true;
      break;
    case SignatureScheme::Ed25519:
      break;
  }
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = nullptr;
  // `pctx` belongs to `ctx` and must not be freed separately.
  bool ok = ctx != nullptr && EVP_DigestVerifyInit(ctx, &pctx, md, nullptr, key) == 1;
  if (ok && pss) {
    // The salt is as long as the digest, and MGF1 uses the same digest.
    ok = EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) > 0 &&
         EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST) > 0 &&
         EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, md) > 0;
  } else if (ok && md != nullptr && EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA) {
    ok = EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) > 0;
  }
  // The one-shot call is required for Ed25519. Errors can be negative, so only 1 counts as
  // success.
  ok = ok && EVP_DigestVerify(ctx, signature.data(), signature.size(), message.data(),
                              message.size()) == 1;
  // Also reached when allocation failed, since freeing a null context does nothing.
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  ERR_clear_error();
  return ok;
}

}  // namespace quorrel::x509
