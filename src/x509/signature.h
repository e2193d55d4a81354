#pragma once
// Certificate signatures: which algorithms are accepted (ECDSA P-256 and
// P-384 with SHA-256 or SHA-384, Ed25519, RSA PKCS#1 and RSA-PSS with
// SHA-256/384/512 for rsaEncryption keys of 2048 to 8192 bits), what a key
// must look like for each, and the one cryptographic step, which the
// caller supplies (signature_openssl.cpp has OpenSSL's).

#include "x509/der.h"

namespace quorrel::x509 {

enum class SignatureScheme {
  EcdsaP256Sha256,
  EcdsaP256Sha384,
  EcdsaP384Sha256,
  EcdsaP384Sha384,
  Ed25519,
  RsaPssSha256,
  RsaPssSha384,
  RsaPssSha512,
  RsaPkcs1Sha256,
  RsaPkcs1Sha384,
  RsaPkcs1Sha512,
};

// Verifies `signature` over `message` with the key of the whole
// SubjectPublicKeyInfo `spki_der`, by `scheme`; true when it holds. Called
// only for keys that already have the scheme's form.
using SignaturePrimitive = bool (*)(SignatureScheme scheme, Bytes spki_der, Bytes message,
                                    Bytes signature);

// OpenSSL's verification (EVP_DigestVerify).
bool openssl_verify_signature(SignatureScheme scheme, Bytes spki_der, Bytes message,
                              Bytes signature);

// Checks a signature made with `algorithm` (AlgorithmIdentifier contents)
// by the key `spki` (SubjectPublicKeyInfo contents):
// UnsupportedSignatureAlgorithm for an algorithm outside the list,
// UnsupportedSignatureAlgorithmForPublicKey for a key of another kind,
// InvalidSignatureForPublicKey when the key or the signature is unusable or
// the signature does not hold, BadDer when the key info cannot be read.
Result<void> verify_signed_data(SignaturePrimitive primitive, Bytes spki, Bytes algorithm,
                                Bytes message, Bytes signature);

}  // namespace quorrel::x509
