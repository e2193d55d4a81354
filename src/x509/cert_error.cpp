/*
 * Maps each certificate outcome to its name, its TLS failure text, its rank and whether it stops
 * the path search. The four functions are independent switches or tests over the same enum and
 * share no state. A new outcome needs a place in the name and rank switches; the text function
 * falls back to the name, and the fatal test answers false for whatever it doesn't list.
 */
#include "x509/cert_error.h"

namespace quorrel::x509 {

const char* cert_error_name(CertError e) {
  switch (e) {
// One identifier yields both the case label and the returned string, so the two can't drift apart.
// The switch has no default, which lets a compiler warn about an enumerator left out.
#define QUORREL_NAME(n) \
  case CertError::n:    \
    return #n;
    QUORREL_NAME(BadDer)
    QUORREL_NAME(BadDerTime)
    QUORREL_NAME(CaUsedAsEndEntity)
    QUORREL_NAME(CertExpired)
    QUORREL_NAME(CertNotValidForName)
    QUORREL_NAME(CertNotValidYet)
    QUORREL_NAME(EndEntityUsedAsCa)
    QUORREL_NAME(ExtensionValueInvalid)
    QUORREL_NAME(InvalidCertValidity)
    QUORREL_NAME(InvalidNetworkMaskConstraint)
    QUORREL_NAME(InvalidSignatureForPublicKey)
    QUORREL_NAME(MalformedDnsIdentifier)
    QUORREL_NAME(MalformedExtensions)
    QUORREL_NAME(MalformedNameConstraint)
    QUORREL_NAME(MaximumNameConstraintComparisonsExceeded)
    QUORREL_NAME(MaximumPathBuildCallsExceeded)
    QUORREL_NAME(MaximumPathDepthExceeded)
    QUORREL_NAME(MaximumSignatureChecksExceeded)
    QUORREL_NAME(NameConstraintViolation)
    QUORREL_NAME(PathLenConstraintViolated)
    QUORREL_NAME(RequiredEkuNotFound)
    QUORREL_NAME(SignatureAlgorithmMismatch)
    QUORREL_NAME(UnknownIssuer)
    QUORREL_NAME(UnsupportedCertVersion)
    QUORREL_NAME(UnsupportedCriticalExtension)
    QUORREL_NAME(UnsupportedSignatureAlgorithm)
    QUORREL_NAME(UnsupportedSignatureAlgorithmForPublicKey)
#undef QUORREL_NAME
  }
  // Reached only by a value outside the enumerators.
  return "UnknownIssuer";
}

// Several outcomes share one text, so the text can't be turned back into the outcome: CertExpired
// and InvalidCertValidity both read "Expired".
std::string cert_error_text(CertError e) {
  const std::string prefix = "invalid peer certificate: ";
  switch (e) {
    case CertError::BadDer:
    case CertError::BadDerTime:
      return prefix + "BadEncoding";
    case CertError::CertExpired:
    case CertError::InvalidCertValidity:
      return prefix + "Expired";
    case CertError::CertNotValidYet:
      return prefix + "NotValidYet";
    case CertError::UnknownIssuer:
      return prefix + "UnknownIssuer";
    case CertError::CertNotValidForName:
      return prefix + "NotValidForName";
    case CertError::InvalidSignatureForPublicKey:
    case CertError::UnsupportedSignatureAlgorithm:
    case CertError::UnsupportedSignatureAlgorithmForPublicKey:
      return prefix + "BadSignature";
    // Takes the outcomes without a group of their own. SignatureAlgorithmMismatch lands here, not
    // under BadSignature, and reads "Other(SignatureAlgorithmMismatch)".
    default:
      return prefix + "Other(" + cert_error_name(e) + ")";
  }
}

// Only the order of the numbers matters. An expired certificate (290) outranks a name mismatch
// (280), and both replace UnknownIssuer (0), which says least about the cause.
int cert_error_rank(CertError e) {
  switch (e) {
    case CertError::CertNotValidYet:
    case CertError::CertExpired:
      return 290;
    case CertError::CertNotValidForName:
      return 280;
    case CertError::InvalidSignatureForPublicKey:
      return 260;
    case CertError::SignatureAlgorithmMismatch:
      return 250;
    case CertError::RequiredEkuNotFound:
      return 240;
    case CertError::NameConstraintViolation:
      return 230;
    case CertError::PathLenConstraintViolated:
      return 220;
    case CertError::CaUsedAsEndEntity:
    case CertError::EndEntityUsedAsCa:
      return 210;
    case CertError::InvalidCertValidity:
      return 190;
    case CertError::InvalidNetworkMaskConstraint:
      return 180;
    case CertError::UnsupportedSignatureAlgorithmForPublicKey:
      return 150;
    case CertError::UnsupportedSignatureAlgorithm:
      return 140;
    case CertError::UnsupportedCriticalExtension:
    case CertError::UnsupportedCertVersion:
      return 130;
    // Too deep a path is an ordinary ranked failure, not a fatal one, so it doesn't by itself end
    // the search.
    case CertError::MaximumPathDepthExceeded:
      return 61;
    case CertError::MalformedDnsIdentifier:
      return 60;
    case CertError::MalformedNameConstraint:
      return 50;
    case CertError::MalformedExtensions:
      return 40;
    case CertError::ExtensionValueInvalid:
      return 30;
    case CertError::BadDerTime:
      return 20;
    case CertError::BadDer:
      return 10;
    // The three budget overruns share the lowest rank with UnknownIssuer; cert_error_is_fatal
    // tells them apart from it.
    case CertError::MaximumSignatureChecksExceeded:
    case CertError::MaximumPathBuildCallsExceeded:
    case CertError::MaximumNameConstraintComparisonsExceeded:
    case CertError::UnknownIssuer:
      return 0;
  }
  return 0;
}

bool cert_error_is_fatal(CertError e) {
  return e == CertError::MaximumSignatureChecksExceeded ||
         e == CertError::MaximumPathBuildCallsExceeded ||
         e == CertError::MaximumNameConstraintComparisonsExceeded;
}

}  // namespace quorrel::x509
