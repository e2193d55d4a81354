#pragma once
// Checking a server's certificate chain: a path from the server's
// certificate through the certificates it sent to a trust anchor, then the
// server's name. Each certificate's own properties (validity, basic
// constraints, extended key usage) are checked before its issuer is looked
// for; issuers are found by their subject, byte for byte; at most 6
// intermediate authorities; and the search is bounded (100 signature
// checks, 200,000 issuer candidates, 250,000 name constraint comparisons).
// When no path holds, the most specific reason among the candidates is
// reported.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "x509/cert.h"
#include "x509/names.h"
#include "x509/signature.h"

namespace quorrel::x509 {

// A trusted root: its subject and key (the contents of its Name and
// SubjectPublicKeyInfo) and the contents of its name constraints. The views
// point into bytes that outlive the anchor.
struct TrustAnchor {
  Bytes subject;
  Bytes spki;
  std::optional<Bytes> name_constraints;
};

// The anchor of a root certificate in DER (version 1 certificates too).
Result<TrustAnchor> trust_anchor_from_cert(Bytes der);

struct ChainCheck {
  Bytes end_entity;  // the server's certificate
  std::span<const Bytes> intermediates;  // the others it sent, in its order
  std::span<const TrustAnchor> anchors;
  std::uint64_t now = 0;  // seconds since 1970
  SignaturePrimitive primitive = &openssl_verify_signature;
};

// Checks the chain for TLS server use, without the name.
Result<void> verify_chain(const ChainCheck& check);

// verify_chain(), then the server's name: the whole check of a server.
Result<void> verify_server_chain(const ChainCheck& check, const ServerName& name);

}  // namespace quorrel::x509
