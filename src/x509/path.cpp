/*
 * Searches depth first for a path from the server's certificate up to an anchor. verify_chain()
 * parses the certificates into a Search, and build_chain() calls itself on each candidate issuer,
 * linked through `child` to the certificate it would have signed. Signatures and name constraints
 * wait until an anchor's subject matches, and are then checked along that list from the top down.
 * One Budget serves the whole search, so work spent on failed branches is not given back.
 */
#include "x509/path.h"

#include <vector>

namespace quorrel::x509 {
namespace {

// Leaves the whole Result in `var`, so callers read the value as `*var`. It expands to several
// statements and cannot be the body of an if without braces; inside a lambda its return ends only
// the lambda.
#define QUORREL_TRY(var, expr) \
  auto var = (expr);           \
  if (!var) return std::unexpected(var.error());

constexpr std::size_t MAX_SUB_CA_COUNT = 6;
// id-kp-serverAuth, 1.3.6.1.5.5.7.3.1.
constexpr unsigned char SERVER_AUTH[] = {0x2b, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x01};

struct Budget {
  std::size_t signatures = 100;
  std::size_t build_chain_calls = 200'000;
  NameBudget names;
};

// The intermediates read once: a path search may try each one many times
// over (up to the budget of issuer candidates), and reading is the same
// every time.
struct Search {
  const ChainCheck& check;
  // Parse failures are stored too, so an unreadable intermediate only counts against the search
  // when build_chain() tries it.
  std::vector<Result<Cert>> intermediates;
  Budget budget;
};

// Both ends are inclusive: with bounds 100 and 200, a `now` of 100 or 200 passes, 99 is
// CertNotValidYet and 201 is CertExpired.
Result<void> check_validity(Bytes validity, std::uint64_t now) {
  DerReader in(validity);
  QUORREL_TRY(not_before, time_choice(in));
  QUORREL_TRY(not_after, time_choice(in));
  if (!in.at_end()) return std::unexpected(CertError::BadDer);
  if (*not_before > *not_after) return std::unexpected(CertError::InvalidCertValidity);
  if (now < *not_before) return std::unexpected(CertError::CertNotValidYet);
  if (now > *not_after) return std::unexpected(CertError::CertExpired);
  return {};
}

// An absent extension means not a CA. `sub_ca_count` is the number of intermediates already below
// this certificate, so a path length of 0 allows a CA directly above the server's certificate but
// fails with a count of 1.
Result<void> check_basic_constraints(const std::optional<Bytes>& value, bool used_as_ca,
                                     std::size_t sub_ca_count) {
  bool is_ca = false;
  std::optional<std::size_t> path_len;
  if (value) {
    DerReader in(*value);
    QUORREL_TRY(ca, optional_boolean(in));
    is_ca = *ca;
    if (!in.at_end()) {
      QUORREL_TRY(len, small_nonnegative_integer(in));
      path_len = *len;
    }
    if (!in.at_end()) return std::unexpected(CertError::BadDer);
  }
  if (!used_as_ca && is_ca) return std::unexpected(CertError::CaUsedAsEndEntity);
  if (used_as_ca && !is_ca) return std::unexpected(CertError::EndEntityUsedAsCa);
  if (used_as_ca && path_len && sub_ca_count > *path_len)
    return std::unexpected(CertError::PathLenConstraintViolated);
  return {};
}

// An extended key usage, when present, must name serverAuth.
Result<void> check_eku(const std::optional<Bytes>& value) {
  if (!value) return {};
  DerReader in(*value);
  // The end is tested only after a read, so an empty list is left to expect() to judge, and a
  // match returns without reading the rest.
  while (true) {
    QUORREL_TRY(oid, in.expect(tag::OID));
    if (same_bytes(*oid, SERVER_AUTH)) return {};
    if (in.at_end()) return std::unexpected(CertError::RequiredEkuNotFound);
  }
}

Result<void> check_issuer_independent_properties(const Cert& cert, std::uint64_t now,
                                                 bool used_as_ca, std::size_t sub_ca_count) {
  QUORREL_TRY(validity, check_validity(cert.validity, now));
  QUORREL_TRY(basic, check_basic_constraints(cert.basic_constraints, used_as_ca, sub_ca_count));
  return check_eku(cert.eku);
}

// Each key is used only after the certificate carrying it has been verified, beginning with the
// anchor's key. A path with one intermediate costs two signature checks.
Result<void> check_signed_chain(const ChainCheck& check, const Cert& top,
                                const TrustAnchor& anchor, Budget& budget) {
  Bytes spki = anchor.spki;
  for (const Cert* cert = &top; cert != nullptr; cert = cert->child) {
    // Tested before the decrement, because the unsigned counter would wrap at zero.
    if (budget.signatures == 0) return std::unexpected(CertError::MaximumSignatureChecksExceeded);
    --budget.signatures;
    QUORREL_TRY(verified, verify_signed_data(check.primitive, spki, cert->signature_algorithm,
                                             cert->signed_part, cert->signature));
    spki = cert->spki;
  }
  return {};
}

Result<void> check_chain_name_constraints(const Cert& top, const TrustAnchor& anchor,
                                          Budget& budget) {
  std::optional<Bytes> constraints = anchor.name_constraints;
  for (const Cert* cert = &top; cert != nullptr; cert = cert->child) {
    if (constraints) {
      QUORREL_TRY(checked, check_name_constraints(*constraints, *cert, budget.names));
    }
    // Taken over after the certificate's own check, since constraints bind only what lies below
    // their holder. The server certificate's own constraints are therefore never applied.
    constraints = cert->name_constraints;
  }
  return {};
}

// Keeps the more specific of two reasons why candidates failed.
CertError most_specific(CertError kept, CertError next) {
  // On equal rank the earlier reason stays, so candidate order can decide which error is reported.
  return cert_error_rank(kept) >= cert_error_rank(next) ? kept : next;
}

// Succeeds with the first candidate that leads to an anchor. `cert` must stay alive during the
// call, because deeper calls reach it through `child`.
Result<void> build_chain(Search& search, const Cert& cert, std::size_t sub_ca_count) {
  const ChainCheck& check = search.check;
  Budget& budget = search.budget;
  const bool used_as_ca = cert.child != nullptr;
  QUORREL_TRY(own, check_issuer_independent_properties(cert, check.now, used_as_ca, sub_ca_count));
  // The first intermediate arrives with a count of 0 and the sixth with 5; a seventh arrives with
  // 6 and is refused.
  if (used_as_ca && sub_ca_count >= MAX_SUB_CA_COUNT)
    return std::unexpected(CertError::MaximumPathDepthExceeded);

  CertError error = CertError::UnknownIssuer;
  // A candidate's failure is kept unless it ends the search.
  const auto consider = [&](Result<void> r) -> std::optional<Result<void>> {
    // A returned value, success or fatal error, stops the search; nullopt moves on to the next
    // candidate.
    if (r) return r;
    if (cert_error_is_fatal(r.error())) return r;
    error = most_specific(error, r.error());
    return std::nullopt;
  };

  for (const TrustAnchor& anchor : check.anchors) {
    // A lambda, so that an early return inside ends this candidate and not the whole function.
    Result<void> r = [&]() -> Result<void> {
      if (!same_bytes(cert.issuer, anchor.subject))
        return std::unexpected(CertError::UnknownIssuer);
      QUORREL_TRY(signed_ok, check_signed_chain(check, cert, anchor, budget));
      return check_chain_name_constraints(cert, anchor, budget);
    }();
    if (auto done = consider(r)) return *done;
  }

  for (const Result<Cert>& parsed : search.intermediates) {
    Result<void> r = [&]() -> Result<void> {
      if (!parsed) return std::unexpected(parsed.error());
      // A copy, because the same intermediate can be tried again on another branch with a
      // different `child`.
      Cert issuer_cert = *parsed;
      issuer_cert.child = &cert;
      const Cert* issuer = &issuer_cert;
      if (!same_bytes(issuer->subject, cert.issuer))
        return std::unexpected(CertError::UnknownIssuer);
      // No certificate twice on one path (the same key and subject).
      for (const Cert* prev = &cert; prev != nullptr; prev = prev->child) {
        // Without this, two authorities that certified each other would alternate up to the depth
        // limit. A reissued certificate with the same key and subject also counts as a repeat.
        if (same_bytes(issuer->spki, prev->spki) && same_bytes(issuer->subject, prev->subject))
          return std::unexpected(CertError::UnknownIssuer);
      }
      // Charged after the subject and repeat tests, so candidates they reject cost nothing.
      if (budget.build_chain_calls == 0)
        return std::unexpected(CertError::MaximumPathBuildCallsExceeded);
      --budget.build_chain_calls;
      return build_chain(search, *issuer, used_as_ca ? sub_ca_count + 1 : sub_ca_count);
    }();
    if (auto done = consider(r)) return *done;
  }
  return std::unexpected(error);
}

}  // namespace

// Only the unsupported version error leads to the second reading; other errors are returned as
// they are. The anchor has no field for the root's dates, so they play no part in a path check.
Result<TrustAnchor> trust_anchor_from_cert(Bytes der) {
  auto cert = parse_cert(der);
  if (cert) return TrustAnchor{cert->subject, cert->spki, cert->name_constraints};
  if (cert.error() != CertError::UnsupportedCertVersion) return std::unexpected(cert.error());
  // A version 1 root: serial, signature, issuer, validity, subject, key.
  const auto v1 = [&]() -> Result<TrustAnchor> {
    DerReader whole(der);
    QUORREL_TRY(outer, whole.expect(tag::SEQUENCE));
    DerReader signed_data(*outer);
    QUORREL_TRY(tbs, signed_data.expect(tag::SEQUENCE));
    DerReader in(*tbs);
    QUORREL_TRY(serial, in.expect(tag::INTEGER));
    QUORREL_TRY(algorithm, in.expect(tag::SEQUENCE));
    QUORREL_TRY(issuer, in.expect(tag::SEQUENCE));
    QUORREL_TRY(validity, in.expect(tag::SEQUENCE));
    QUORREL_TRY(subject, in.expect(tag::SEQUENCE));
    QUORREL_TRY(spki, in.expect(tag::SEQUENCE));
    // Version 1 certificates have no extensions, hence no name constraints.
    return TrustAnchor{*subject, *spki, std::nullopt};
  }();
  if (!v1) return std::unexpected(CertError::BadDer);
  return v1;
}

Result<void> verify_chain(const ChainCheck& check) {
  QUORREL_TRY(leaf, parse_cert(check.end_entity));
  Search search{check, {}, {}};
  for (Bytes der : check.intermediates) search.intermediates.push_back(parse_cert(der));
  return build_chain(search, *leaf, 0);
}

// The certificate is parsed here as well because verify_chain() does not hand out its copy. The
// name comes last, so a chain error is reported before a name mismatch.
Result<void> verify_server_chain(const ChainCheck& check, const ServerName& name) {
  QUORREL_TRY(leaf, parse_cert(check.end_entity));
  QUORREL_TRY(chain, verify_chain(check));
  return verify_cert_name(*leaf, name);
}

}  // namespace quorrel::x509
