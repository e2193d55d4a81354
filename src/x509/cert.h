#pragma once
// One X.509 certificate read from DER, strictly: version 3 only, the outer
// and inner signature algorithms the same, each known extension at most
// once, and no critical extension other than keyUsage, subjectAltName,
// basicConstraints, nameConstraints and extendedKeyUsage. The views point
// into the caller's bytes, which must outlive the certificate.

#include <optional>

#include "x509/der.h"

namespace quorrel::x509 {

struct Cert {
  // The certificate this one is the issuer of while a path is built; null
  // for the server's own certificate.
  const Cert* child = nullptr;

  Bytes signed_part;  // the whole to-be-signed TLV
  Bytes signature_algorithm;  // the AlgorithmIdentifier's contents
  Bytes signature;
  Bytes serial;
  Bytes issuer;  // the Name's contents
  Bytes validity;
  Bytes subject;  // the Name's contents
  Bytes spki;  // the SubjectPublicKeyInfo's contents

  std::optional<Bytes> basic_constraints;  // contents of each SEQUENCE
  std::optional<Bytes> key_usage;  // the BIT STRING TLV
  std::optional<Bytes> eku;
  std::optional<Bytes> name_constraints;
  std::optional<Bytes> subject_alt_name;
};

// Reads `der`; `child` as for Cert::child.
Result<Cert> parse_cert(Bytes der, const Cert* child = nullptr);

}  // namespace quorrel::x509
