/*
 * Decides whether a signature algorithm and a key may be used together, then leaves the
 * cryptography to the primitive it is given. verify_signed_data() scans ALGORITHMS for a row that
 * matches both identifiers byte for byte, and key_has_form() checks the key's shape and, for RSA,
 * the signature's length. Only then is the key info wrapped again as complete DER and passed on
 * with the row's scheme. An encoding that differs in its parameters matches no row, even if it
 * means the same algorithm.
 */
#include "x509/signature.h"

#include <optional>
#include <vector>

namespace quorrel::x509 {
namespace {

// AlgorithmIdentifier contents, byte for byte.
constexpr unsigned char ECDSA_P256[] = {
    0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a,
    0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07,
};
constexpr unsigned char ECDSA_P384[] = {
    0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01, 0x06, 0x05, 0x2b,
    0x81, 0x04, 0x00, 0x22,
};
constexpr unsigned char ECDSA_SHA256[] = {
    0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x04, 0x03, 0x02,
};
constexpr unsigned char ECDSA_SHA384[] = {
    0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x04, 0x03, 0x03,
};
constexpr unsigned char ED25519[] = {
    0x06, 0x03, 0x2b, 0x65, 0x70,
};
constexpr unsigned char RSA_ENCRYPTION[] = {
    0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01, 0x05,
    0x00,
};
constexpr unsigned char RSA_PKCS1_SHA256[] = {
    0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0b, 0x05,
    0x00,
};
constexpr unsigned char RSA_PKCS1_SHA384[] = {
    0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0c, 0x05,
    0x00,
};
constexpr unsigned char RSA_PKCS1_SHA512[] = {
    0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0d, 0x05,
    0x00,
};
constexpr unsigned char RSA_PSS_SHA256[] = {
    0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0a, 0x30,
    0x34, 0xa0, 0x0f, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65,
    0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0xa1, 0x1c, 0x30, 0x1a, 0x06, 0x09,
    0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x08, 0x30, 0x0d, 0x06,
    0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00,
    0xa2, 0x03, 0x02, 0x01, 0x20,
};
constexpr unsigned char RSA_PSS_SHA384[] = {
    0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0a, 0x30,
    0x34, 0xa0, 0x0f, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65,
    0x03, 0x04, 0x02, 0x02, 0x05, 0x00, 0xa1, 0x1c, 0x30, 0x1a, 0x06, 0x09,
    0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x08, 0x30, 0x0d, 0x06,
    0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02, 0x05, 0x00,
    0xa2, 0x03, 0x02, 0x01, 0x30,
};
constexpr unsigned char RSA_PSS_SHA512[] = {
    0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0a, 0x30,
    0x34, 0xa0, 0x0f, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65,
    0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0xa1, 0x1c, 0x30, 0x1a, 0x06, 0x09,
    0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x08, 0x30, 0x0d, 0x06,
    0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00,
    0xa2, 0x03, 0x02, 0x01, 0x40,
};

// Selects the test in key_has_form(). It is coarser than the scheme: all six RSA schemes share one
// kind.
enum class KeyKind { P256, P384, Ed25519, Rsa };

// One accepted pairing of key and signature algorithm. An algorithm used with two curves needs a
// row for each.
struct Algorithm {
  Bytes key_algorithm;
  Bytes signature_algorithm;
  KeyKind key;
  SignatureScheme scheme;
};

// In the order they are tried for one signature algorithm.
const Algorithm ALGORITHMS[] = {
    {ECDSA_P256, ECDSA_SHA256, KeyKind::P256, SignatureScheme::EcdsaP256Sha256},
    {ECDSA_P256, ECDSA_SHA384, KeyKind::P256, SignatureScheme::EcdsaP256Sha384},
    {ECDSA_P384, ECDSA_SHA256, KeyKind::P384, SignatureScheme::EcdsaP384Sha256},
    {ECDSA_P384, ECDSA_SHA384, KeyKind::P384, SignatureScheme::EcdsaP384Sha384},
    {ED25519, ED25519, KeyKind::Ed25519, SignatureScheme::Ed25519},
    {RSA_ENCRYPTION, RSA_PSS_SHA256, KeyKind::Rsa, SignatureScheme::RsaPssSha256},
    {RSA_ENCRYPTION, RSA_PSS_SHA384, KeyKind::Rsa, SignatureScheme::RsaPssSha384},
    {RSA_ENCRYPTION, RSA_PSS_SHA512, KeyKind::Rsa, SignatureScheme::RsaPssSha512},
    {RSA_ENCRYPTION, RSA_PKCS1_SHA256, KeyKind::Rsa, SignatureScheme::RsaPkcs1Sha256},
    {RSA_ENCRYPTION, RSA_PKCS1_SHA384, KeyKind::Rsa, SignatureScheme::RsaPkcs1Sha384},
    {RSA_ENCRYPTION, RSA_PKCS1_SHA512, KeyKind::Rsa, SignatureScheme::RsaPkcs1Sha512},
};

// A positive INTEGER in its shortest form: its bytes without the sign byte.
std::optional<Bytes> positive_integer(DerReader& r) {
  auto v = r.expect(tag::INTEGER);
  // A set top bit means a negative number in DER's two's complement.
  if (!v || v->empty() || ((*v)[0] & 0x80) != 0) return std::nullopt;
  Bytes b = *v;
  if (b[0] == 0) {
    // A lone 00 is zero, and a 00 before a byte below 0x80 is needless padding; both are refused.
    // 00 80 is valid and yields 80.
    if (b.size() == 1 || (b[1] & 0x80) == 0) return std::nullopt;
    // With the sign byte gone, the size is the number's true byte length, which key_has_form()
    // compares with the signature's.
    b = b.subspan(1);
  }
  return b;
}

// Exact when the first byte is not zero, as positive_integer() ensures. For 01 00 01 it gives 2 *
// 8 + 1 = 17.
std::size_t bit_length(Bytes b) {
  if (b.empty()) return 0;
  std::size_t bits = (b.size() - 1) * 8;
  for (unsigned char top = b[0]; top != 0; top >>= 1) ++bits;
  return bits;
}

// The key's form for its kind: an uncompressed point of the curve's size,
// 32 bytes of Ed25519, or an RSA modulus of 2048 to 8192 bits (counted in
// whole bytes at the low end) with an odd exponent from 3 to 33 bits, and a
// signature as long as the modulus.
bool key_has_form(KeyKind kind, Bytes key, Bytes signature) {
  switch (kind) {
    case KeyKind::P256:
      // One marker byte and two 32-byte coordinates; P-384 has two of 48, giving 97. The size is
      // tested first, so an empty key is never indexed.
      return key.size() == 65 && key[0] == 0x04;
    case KeyKind::P384:
      return key.size() == 97 && key[0] == 0x04;
    case KeyKind::Ed25519:
      return key.size() == 32;
    case KeyKind::Rsa: {
      DerReader outer(key);
      auto seq = outer.expect(tag::SEQUENCE);
      if (!seq || !outer.at_end()) return false;
      DerReader in(*seq);
      auto n = positive_integer(in);
      auto e = positive_integer(in);
      if (!n || !e || !in.at_end()) return false;
      // The lower bound counts bytes, so a 2041-bit modulus, which fills 256 bytes, passes. The
      // upper bound counts exact bits.
      if (n->size() * 8 < 2048 || bit_length(*n) > 8192) return false;
      if (bit_length(*e) > 33 || (e->back() & 1) == 0) return false;
      // Zero and even exponents are already refused, so this rules out 1.
      if (e->size() == 1 && (*e)[0] < 3) return false;
      return signature.size() == n->size();
    }
  }
  return false;
}

}  // namespace

// The key info is parsed only after a row matches the signature algorithm, so an unknown algorithm
// is reported as such even when the key is malformed too.
Result<void> verify_signed_data(SignaturePrimitive primitive, Bytes spki, Bytes algorithm,
                                Bytes message, Bytes signature) {
  // Remembers that the signature algorithm is known but was paired with another key, which selects
  // the error at the end.
  bool found_for_other_key = false;
  for (const Algorithm& alg : ALGORITHMS) {
    if (!same_bytes(alg.signature_algorithm, algorithm)) continue;
    DerReader in(spki);
    auto key_algorithm = in.expect(tag::SEQUENCE);
    if (!key_algorithm) return std::unexpected(key_algorithm.error());
    auto key = bit_string_no_unused_bits(in);
    if (!key) return std::unexpected(key.error());
    if (!in.at_end()) return std::unexpected(CertError::BadDer);
    if (!same_bytes(alg.key_algorithm, *key_algorithm)) {
      found_for_other_key = true;
      // A later row may still fit: a P-384 key with ECDSA_SHA256 fails on the first row and
      // matches on the third.
      continue;
    }
    // Ends the scan, since no two rows share both algorithms.
    if (!key_has_form(alg.key, *key, signature))
      return std::unexpected(CertError::InvalidSignatureForPublicKey);
    // The whole SubjectPublicKeyInfo again, for the primitive.
    std::vector<unsigned char> der = {tag::SEQUENCE};
    // DER lengths below 0x80 take one byte; larger ones get a prefix giving the number of length
    // bytes. 91 becomes 5b, 200 becomes 81 c8 and 294 becomes 82 01 26.
    if (spki.size() < 0x80) {
      der.push_back(static_cast<unsigned char>(spki.size()));
    } else if (spki.size() <= 0xff) {
      der.insert(der.end(), {0x81, static_cast<unsigned char>(spki.size())});
    } else {
      // Two length bytes are enough because key_has_form() has capped the modulus at 1024 bytes
      // and the exponent at 5.
      der.insert(der.end(), {0x82, static_cast<unsigned char>(spki.size() >> 8),
                             static_cast<unsigned char>(spki.size() & 0xff)});
    }
    der.insert(der.end(), spki.begin(), spki.end());
    if (!primitive(alg.scheme, der, message, signature))
      return std::unexpected(CertError::InvalidSignatureForPublicKey);
    return {};
  }
  return std::unexpected(found_for_other_key ? CertError::UnsupportedSignatureAlgorithmForPublicKey
                                             : CertError::UnsupportedSignatureAlgorithm);
}

}  // namespace quorrel::x509
