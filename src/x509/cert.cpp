/*
 * Splits a DER certificate into views of its fields without interpreting names, dates or keys.
 * parse_cert opens the outer SEQUENCE, then reads the to-be-signed fields in their fixed order
 * through one reader, which version3 and read_extensions advance in turn. Each nested reader must
 * end exactly where its element ends, so stray bytes are an error. The first failure returns at
 * once and the half-filled Cert is dropped.
 */
#include "x509/cert.h"

namespace quorrel::x509 {
namespace {

// Declares `var` in the caller's scope as the Result itself, so the value is read as `*var`. It
// expands to several statements and must not be the body of an unbraced if.
#define QUORREL_TRY(var, expr) \
  auto var = (expr);           \
  if (!var) return std::unexpected(var.error());

// version [0] EXPLICIT INTEGER, which must say v3. A missing field (v1) or
// any other value is an unsupported version.
Result<void> version3(DerReader& tbs) {
  auto field = tbs.expect(tag::CONTEXT_0);
  if (!field) return std::unexpected(CertError::UnsupportedCertVersion);
  DerReader in(*field);
  QUORREL_TRY(version, small_nonnegative_integer(in));
  if (*version != 2 || !in.at_end()) return std::unexpected(CertError::UnsupportedCertVersion);
  return {};
}

// Stores a known extension's view in its Cert field. An unknown one is dropped when not critical
// and refused when critical.
Result<void> remember_extension(Cert& cert, Bytes id, bool critical, Bytes value) {
  const auto unsupported = [&]() -> Result<void> {
    if (critical) return std::unexpected(CertError::UnsupportedCriticalExtension);
    return {};
  };
  // id-ce (2.5.29) and one more arc.
  if (id.size() != 3 || id[0] != 0x55 || id[1] != 0x1d) return unsupported();
  // Points at the field for this arc, so the duplicate check and the store below serve all five
  // kinds. The first two OID bytes pack 2.5.29: 2 * 40 + 5 is 0x55, and 29 is 0x1d.
  std::optional<Bytes>* out = nullptr;
  switch (id[2]) {
    case 15:
      out = &cert.key_usage;
      break;
    case 17:
      out = &cert.subject_alt_name;
      break;
    case 19:
      out = &cert.basic_constraints;
      break;
    case 30:
      out = &cert.name_constraints;
      break;
    case 37:
      out = &cert.eku;
      break;
    default:
      return unsupported();
  }
  if (out->has_value()) return std::unexpected(CertError::ExtensionValueInvalid);
  DerReader in(value);
  if (id[2] == 15) {
    *out = in.read_to_end();
    return {};
  }
  QUORREL_TRY(contents, in.expect(tag::SEQUENCE));
  if (!in.at_end()) return std::unexpected(CertError::BadDer);
  *out = *contents;
  return {};
}

Result<void> read_extensions(Cert& cert, DerReader& tbs) {
  auto tagged = tbs.expect(tag::CONTEXT_3);
  if (!tagged) return std::unexpected(CertError::MalformedExtensions);
  DerReader outer_reader(*tagged);
  QUORREL_TRY(list, outer_reader.expect(tag::SEQUENCE));
  DerReader list_reader(*list);
  // The body runs before the end test, so an empty list fails with BadDer at the first expect.
  do {
    QUORREL_TRY(extension, list_reader.expect(tag::SEQUENCE));
    DerReader in(*extension);
    QUORREL_TRY(id, in.expect(tag::OID));
    QUORREL_TRY(critical, optional_boolean(in));
    QUORREL_TRY(value, in.expect(tag::OCTET_STRING));
    QUORREL_TRY(kept, remember_extension(cert, *id, *critical, *value));
    if (!in.at_end()) return std::unexpected(CertError::BadDer);
  } while (!list_reader.at_end());
  if (!outer_reader.at_end()) return std::unexpected(CertError::MalformedExtensions);
  return {};
}

}  // namespace

Result<Cert> parse_cert(Bytes der, const Cert* child) {
  Cert cert;
  cert.child = child;
  DerReader whole(der);
  QUORREL_TRY(outer, whole.expect(tag::SEQUENCE));
  if (!whole.at_end()) return std::unexpected(CertError::BadDer);
  DerReader signed_data(*outer);
  QUORREL_TRY(tbs_tlv, signed_data.expect_tlv(tag::SEQUENCE));
  QUORREL_TRY(algorithm, signed_data.expect(tag::SEQUENCE));
  QUORREL_TRY(signature, bit_string_no_unused_bits(signed_data));
  if (!signed_data.at_end()) return std::unexpected(CertError::BadDer);
  // The view keeps the tag and length bytes because the signature covers the whole TLV.
  cert.signed_part = tbs_tlv->whole;
  cert.signature_algorithm = *algorithm;
  cert.signature = *signature;

  DerReader tbs(tbs_tlv->value);
  QUORREL_TRY(v3, version3(tbs));
  QUORREL_TRY(serial, tbs.expect(tag::INTEGER));
  QUORREL_TRY(inner_algorithm, tbs.expect(tag::SEQUENCE));
  if (!same_bytes(*inner_algorithm, *algorithm))
    return std::unexpected(CertError::SignatureAlgorithmMismatch);
  QUORREL_TRY(issuer, tbs.expect(tag::SEQUENCE));
  QUORREL_TRY(validity, tbs.expect(tag::SEQUENCE));
  QUORREL_TRY(subject, tbs.expect(tag::SEQUENCE));
  QUORREL_TRY(spki, tbs.expect(tag::SEQUENCE));
  cert.serial = *serial;
  cert.issuer = *issuer;
  cert.validity = *validity;
  cert.subject = *subject;
  cert.spki = *spki;
  // Extensions may be absent, leaving the optional fields empty. Anything that does follow must
  // carry tag [3]; another tag gives MalformedExtensions.
  if (!tbs.at_end()) {
    QUORREL_TRY(extensions, read_extensions(cert, tbs));
  }
  if (!tbs.at_end()) return std::unexpected(CertError::BadDer);
  return cert;
}

}  // namespace quorrel::x509
