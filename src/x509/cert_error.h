#pragma once
// The outcomes of checking a server's certificate chain, named as the
// failure texts name them, with the order among them that decides which one
// a chain with several faults is reported by.

#include <cstdint>
#include <string>

namespace quorrel::x509 {

enum class CertError : std::uint8_t {
  BadDer,
  BadDerTime,
  CaUsedAsEndEntity,
  CertExpired,
  CertNotValidForName,
  CertNotValidYet,
  EndEntityUsedAsCa,
  ExtensionValueInvalid,
  InvalidCertValidity,
  InvalidNetworkMaskConstraint,
  InvalidSignatureForPublicKey,
  MalformedDnsIdentifier,
  MalformedExtensions,
  MalformedNameConstraint,
  MaximumNameConstraintComparisonsExceeded,
  MaximumPathBuildCallsExceeded,
  MaximumPathDepthExceeded,
  MaximumSignatureChecksExceeded,
  NameConstraintViolation,
  PathLenConstraintViolated,
  RequiredEkuNotFound,
  SignatureAlgorithmMismatch,
  UnknownIssuer,
  UnsupportedCertVersion,
  UnsupportedCriticalExtension,
  UnsupportedSignatureAlgorithm,
  UnsupportedSignatureAlgorithmForPublicKey,
};

// The outcome's own name ("CertExpired").
const char* cert_error_name(CertError e);

// The TLS failure text of a chain rejected with `e`, such as
// "invalid peer certificate: Expired" or
// "invalid peer certificate: Other(CaUsedAsEndEntity)".
std::string cert_error_text(CertError e);

// How specific an outcome is: of two reasons why the candidate paths of a
// chain failed, the higher rank is reported (equal ranks keep the first).
int cert_error_rank(CertError e);

// Budget overruns end the search for a path at once.
bool cert_error_is_fatal(CertError e);

}  // namespace quorrel::x509
