#include "tls/tls_context.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "tls/tls_trace.h"
#include "tls/trust_anchors.h"

namespace quorrel {
namespace {

constexpr const char* TLS13_SUITES =
    "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256";
constexpr const char* TLS12_SUITES =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-CHACHA20-POLY1305";
constexpr const char* GROUPS = "X25519:P-256:P-384";
// Wire form of the offered protocols: length-prefixed "h2", "http/1.1".
constexpr unsigned char ALPN_OFFER[] = {2, 'h', '2', 8, 'h', 't', 't', 'p', '/', '1', '.', '1'};

// Adds every certificate of a PEM text; counts what was added.
std::expected<int, std::string> add_pem_certificates(X509_STORE* store, std::string_view pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return std::unexpected("cannot read trust anchors");
  int added = 0;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    // A duplicate of a public root is not a failure.
    X509_STORE_add_cert(store, cert);
    X509_free(cert);
    ++added;
  }
  BIO_free(bio);
  ERR_clear_error();  // the end of the text leaves a "no start line" error queued
  if (added == 0) return std::unexpected("extra trust anchors hold no certificate");
  return added;
}

// ---- The compiled-in roots, loaded on demand ----
// A context's store gets the compiled-in roots of a subject when a chain
// asks for a certificate of that subject, not all of them when the context
// is made: OpenSSL 3 decodes each certificate's public key through its
// provider decoders as it parses it, which for every root took about 40 ms
// at each start of the program.

// One TLV of DER: where it starts, where its contents start and where it ends.
struct Tlv {
  const unsigned char* start = nullptr;
  const unsigned char* contents = nullptr;
  const unsigned char* end = nullptr;
  unsigned char tag = 0;
};

std::optional<Tlv> read_tlv(const unsigned char* p, const unsigned char* end) {
  if (end - p < 2) return std::nullopt;
  Tlv t;
  t.start = p;
  t.tag = *p++;
  std::size_t length = *p++;
  if ((length & 0x80) != 0) {
    const std::size_t bytes = length & 0x7f;
    if (bytes == 0 || bytes > 4 || static_cast<std::size_t>(end - p) < bytes) return std::nullopt;
    length = 0;
    for (std::size_t i = 0; i < bytes; ++i) length = (length << 8) | *p++;
  }
  if (static_cast<std::size_t>(end - p) < length) return std::nullopt;
  t.contents = p;
  t.end = p + length;
  return t;
}

// The subject Name of a DER certificate (its TLV), parsed without the rest.
X509_NAME* subject_of(const TrustAnchorDer& anchor) {
  constexpr unsigned char SEQUENCE = 0x30, VERSION = 0xa0;
  const unsigned char* const end = anchor.der + anchor.size;
  auto cert = read_tlv(anchor.der, end);
  if (!cert || cert->tag != SEQUENCE) return nullptr;
  auto field = read_tlv(cert->contents, cert->end);  // the to-be-signed part
  if (!field || field->tag != SEQUENCE) return nullptr;
  const unsigned char* const tbs_end = field->end;
  field = read_tlv(field->contents, tbs_end);
  if (field && field->tag == VERSION) field = read_tlv(field->end, tbs_end);
  // serial number, signature algorithm, issuer, validity, then the subject
  for (int skip = 0; skip < 4 && field; ++skip) field = read_tlv(field->end, tbs_end);
  if (!field || field->tag != SEQUENCE) return nullptr;
  const unsigned char* p = field->start;
  return d2i_X509_NAME(nullptr, &p, static_cast<long>(field->end - field->start));
}

struct RootIndex {
  std::vector<X509_NAME*> subjects;  // in the order of public_trust_anchors()
  bool complete = false;             // every root's subject could be read
};

// Made once and kept for the whole process (never destroyed, so that no
// store can outlive the names it is searched by).
const RootIndex& root_index() {
  static const RootIndex* const index = [] {
    auto* built = new RootIndex();
    built->complete = true;
    for (const TrustAnchorDer& anchor : public_trust_anchors()) {
      X509_NAME* subject = subject_of(anchor);
      if (subject == nullptr) built->complete = false;
      built->subjects.push_back(subject);
    }
    ERR_clear_error();
    return built;
  }();
  return *index;
}

// Which roots a store already holds, kept with the store.
void free_loaded(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
  delete static_cast<std::vector<bool>*>(ptr);
}

int loaded_index() {
  static const int index = X509_STORE_get_ex_new_index(0, nullptr, nullptr, nullptr, &free_loaded);
  return index;
}

// Adds the compiled-in roots whose subject is `name` to `store`, once.
void load_roots_named(X509_STORE* store, const X509_NAME* name) {
  auto* loaded = static_cast<std::vector<bool>*>(X509_STORE_get_ex_data(store, loaded_index()));
  if (loaded == nullptr || name == nullptr) return;
  const RootIndex& index = root_index();
  const auto anchors = public_trust_anchors();
  for (std::size_t i = 0; i < index.subjects.size(); ++i) {
    if ((*loaded)[i] || index.subjects[i] == nullptr || X509_NAME_cmp(index.subjects[i], name) != 0)
      continue;
    (*loaded)[i] = true;
    const unsigned char* p = anchors[i].der;
    if (X509* cert = d2i_X509(nullptr, &p, static_cast<long>(anchors[i].size))) {
      X509_STORE_add_cert(store, cert);
      X509_free(cert);
    }
    ERR_clear_error();
  }
}

// The store's searches by name, with the roots of that name loaded first.
int get_issuer_loading_roots(X509** issuer, X509_STORE_CTX* ctx, X509* cert) {
  load_roots_named(X509_STORE_CTX_get0_store(ctx), X509_get_issuer_name(cert));
  return X509_STORE_CTX_get1_issuer(issuer, ctx, cert);
}

STACK_OF(X509)* lookup_certs_loading_roots(X509_STORE_CTX* ctx, const X509_NAME* name) {
  load_roots_named(X509_STORE_CTX_get0_store(ctx), name);
  return X509_STORE_CTX_get1_certs(ctx, name);
}

bool is_valid_dns_name(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  std::size_t label = 0;
  for (char c : host) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok || ++label > 63) return false;
  }
  return true;
}

}  // namespace

std::expected<UniqueSslCtx, std::string> make_client_tls_context(
    std::initializer_list<std::string_view> extra_pems) {
  UniqueSslCtx ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) return std::unexpected("cannot create tls context");
  SSL_CTX* c = ctx.get();
  if (SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(c, TLS1_3_VERSION) != 1 ||
      SSL_CTX_set_ciphersuites(c, TLS13_SUITES) != 1 ||
      SSL_CTX_set_cipher_list(c, TLS12_SUITES) != 1 || SSL_CTX_set1_groups_list(c, GROUPS) != 1 ||
      SSL_CTX_set_alpn_protos(c, ALPN_OFFER, sizeof ALPN_OFFER) != 0) {
    ERR_clear_error();
    return std::unexpected("tls profile rejected");
  }
  SSL_CTX_set_options(c, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
  // Keys of at least 112 bits' strength (RSA from 2048 bits, P-256) and no
  // signatures over SHA-1 in the server's chain, in both builds alike: the
  // Linux build would otherwise take its level from the system's OpenSSL
  // configuration (Debian's says 2) and the Windows build, which reads no
  // configuration, OpenSSL's default of 1 (RSA from 1024 bits).
  SSL_CTX_set_security_level(c, 2);
  SSL_CTX_set_verify(c, SSL_VERIFY_PEER, nullptr);
  // Sessions are not resumed across connections: each connection is a fresh
  // handshake, which keeps reuse visible only through kept-alive connections.
  SSL_CTX_set_session_cache_mode(c, SSL_SESS_CACHE_OFF);

  X509_STORE* store = SSL_CTX_get_cert_store(c);
  const RootIndex& roots = root_index();
  auto* loaded = new std::vector<bool>(roots.subjects.size());
  if (!roots.complete || loaded_index() < 0 ||
      X509_STORE_set_ex_data(store, loaded_index(), loaded) != 1) {
    delete loaded;
    ERR_clear_error();
    return std::unexpected("cannot load trust anchors");
  }
  X509_STORE_set_get_issuer(store, &get_issuer_loading_roots);
  X509_STORE_set_lookup_certs(store, &lookup_certs_loading_roots);
  for (std::string_view pem : extra_pems) {
    if (pem.empty()) continue;
    auto added = add_pem_certificates(store, pem);
    if (!added) return std::unexpected(std::move(added.error()));
  }
  ERR_clear_error();
  return ctx;
}

std::expected<void, std::string> prepare_tls_session(SSL* ssl, std::string_view host,
                                                     bool host_is_ip_literal) {
  const std::string name(host);
  // Without the record the failure texts are less precise, nothing more.
  attach_tls_trace(ssl);
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  if (host_is_ip_literal) {
    if (X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str()) != 1) {
      ERR_clear_error();
      return std::unexpected("invalid dnsname");
    }
    return {};
  }
  if (!is_valid_dns_name(host) || SSL_set_tlsext_host_name(ssl, name.c_str()) != 1 ||
      X509_VERIFY_PARAM_set1_host(param, name.c_str(), name.size()) != 1) {
    ERR_clear_error();
    return std::unexpected("invalid dnsname");
  }
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  return {};
}

std::string tls_alert_name(int code) {
  switch (code) {
    case 0:
      return "CloseNotify";
    case 10:
      return "UnexpectedMessage";
    case 20:
      return "BadRecordMac";
    case 21:
      return "DecryptionFailed";
    case 22:
      return "RecordOverflow";
    case 30:
      return "DecompressionFailure";
    case 40:
      return "HandshakeFailure";
    case 41:
      return "NoCertificate";
    case 42:
      return "BadCertificate";
    case 43:
      return "UnsupportedCertificate";
    case 44:
      return "CertificateRevoked";
    case 45:
      return "CertificateExpired";
    case 46:
      return "CertificateUnknown";
    case 47:
      return "IllegalParameter";
    case 48:
      return "UnknownCA";
    case 49:
      return "AccessDenied";
    case 50:
      return "DecodeError";
    case 51:
      return "DecryptError";
    case 60:
      return "ExportRestriction";
    case 70:
      return "ProtocolVersion";
    case 71:
      return "InsufficientSecurity";
    case 80:
      return "InternalError";
    case 86:
      return "InappropriateFallback";
    case 90:
      return "UserCanceled";
    case 100:
      return "NoRenegotiation";
    case 109:
      return "MissingExtension";
    case 110:
      return "UnsupportedExtension";
    case 111:
      return "CertificateUnobtainable";
    case 112:
      return "UnrecognisedName";
    case 113:
      return "BadCertificateStatusResponse";
    case 114:
      return "BadCertificateHashValue";
    case 115:
      return "UnknownPSKIdentity";
    case 116:
      return "CertificateRequired";
    case 120:
      return "NoApplicationProtocol";
    default:
      return "Unknown(" + std::to_string(code) + ")";
  }
}

std::string tls_verify_failure_text(long verify_result) {
  const std::string cert = "invalid peer certificate: ";
  switch (verify_result) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      return cert + "UnknownIssuer";
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return cert + "Expired";
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return cert + "NotValidYet";
    case X509_V_ERR_CERT_REVOKED:
      return cert + "Revoked";
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return cert + "NotValidForName";
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
    case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
    // A signature whose algorithm, or whose key, is too weak to be trusted
    // is as good as no signature.
    case X509_V_ERR_CA_MD_TOO_WEAK:
    case X509_V_ERR_EE_KEY_TOO_SMALL:
    case X509_V_ERR_CA_KEY_TOO_SMALL:
      return cert + "BadSignature";
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
      return cert + "BadEncoding";
    case X509_V_ERR_INVALID_CA:
      // A certificate in an issuer's place that is no authority.
      return cert + "Other(EndEntityUsedAsCa)";
    case X509_V_ERR_PATH_LENGTH_EXCEEDED:
      return cert + "Other(PathLenConstraintViolated)";
    case X509_V_ERR_CERT_CHAIN_TOO_LONG:
      return cert + "Other(MaximumPathDepthExceeded)";
    case X509_V_ERR_INVALID_PURPOSE:
      return cert + "Other(RequiredEkuNotFound)";
    case X509_V_ERR_PERMITTED_VIOLATION:
    case X509_V_ERR_EXCLUDED_VIOLATION:
      return cert + "Other(NameConstraintViolation)";
    case X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION:
      return cert + "Other(UnsupportedCriticalExtension)";
    case X509_V_ERR_INVALID_EXTENSION:
      return cert + "Other(ExtensionValueInvalid)";
    default:
      return "unexpected error: " + std::string(X509_verify_cert_error_string(verify_result));
  }
}

std::string tls_handshake_failure_text(const SSL* ssl, unsigned long err) {
  const long verify = SSL_get_verify_result(ssl);
  if (verify != X509_V_OK) return tls_verify_failure_text(verify);
  const TlsTrace* trace = tls_trace_of(ssl);
  if (trace != nullptr && trace->alert >= 0 && trace->alert_before_handshake_end) {
    if (trace->alert == SSL_AD_CLOSE_NOTIFY) return "tls handshake alert";
    return "received fatal alert: " + tls_alert_name(trace->alert);
  }
  if (err == 0) return "tls handshake eof";
  // A certificate that is not DER fails while its message is read, before
  // any verification: the DER decoder complains first, or the length check
  // after it finds bytes left over.
  if (SSL_get_state(ssl) == TLS_ST_CR_CERT &&
      (ERR_GET_LIB(err) == ERR_LIB_ASN1 ||
       (ERR_GET_LIB(err) == ERR_LIB_SSL && ERR_GET_REASON(err) == SSL_R_CERT_LENGTH_MISMATCH)))
    return "invalid peer certificate: BadEncoding";
  // OpenSSL checks a record's version before its type; a first byte that is
  // no record type at all (a plain HTTP answer, say) is the truer report.
  if (ERR_GET_LIB(err) == ERR_LIB_SSL && ERR_GET_REASON(err) == SSL_R_WRONG_VERSION_NUMBER &&
      trace != nullptr && trace->record_type >= 0 &&
      (trace->record_type < SSL3_RT_CHANGE_CIPHER_SPEC || trace->record_type > 24))
    return "received corrupt message of type InvalidContentType";
  if (ERR_GET_LIB(err) == ERR_LIB_SSL) {
    if (auto text = traced_handshake_failure_text(ssl, ERR_GET_REASON(err))) return *text;
  }
  return tls_error_text(err);
}

std::string tls_error_text(unsigned long err) {
  if (err == 0) return "unexpected error: tls failure";
  if (ERR_GET_LIB(err) == ERR_LIB_SSL) {
    const int reason = ERR_GET_REASON(err);
    if (reason == SSL_R_TLSV1_ALERT_NO_APPLICATION_PROTOCOL)
      return "received fatal alert: NoApplicationProtocol";
    if (reason >= SSL_AD_REASON_OFFSET && reason < SSL_AD_REASON_OFFSET + 256)
      return "received fatal alert: " + tls_alert_name(reason - SSL_AD_REASON_OFFSET);
    switch (reason) {
      case SSL_R_UNEXPECTED_EOF_WHILE_READING:
        return "tls handshake eof";
      case SSL_R_NO_PROTOCOLS_AVAILABLE:
      case SSL_R_UNSUPPORTED_PROTOCOL:
        // Both versions the client speaks are enabled, so a version it
        // refuses is one older than TLS 1.2 (or none at all).
        return "peer is incompatible: ServerDoesNotSupportTls12Or13";
      case SSL_R_NO_SHARED_CIPHER:
      case SSL_R_WRONG_CIPHER_RETURNED:
        return "peer misbehaved: SelectedUnofferedCipherSuite";
      case SSL_R_WRONG_CURVE:
        return "peer misbehaved: SelectedUnofferedKxGroup";
      case SSL_R_DECRYPTION_FAILED_OR_BAD_RECORD_MAC:
      case SSL_R_DECRYPTION_FAILED:
        return "cannot decrypt peer's message";
      case SSL_R_PACKET_LENGTH_TOO_LONG:
      case SSL_R_ENCRYPTED_LENGTH_TOO_LONG:
        return "peer sent excess record size";
      case SSL_R_WRONG_VERSION_NUMBER:
        return "received corrupt message of type UnknownProtocolVersion";
      case SSL_R_CERTIFICATE_VERIFY_FAILED:
        return "invalid peer certificate: UnknownIssuer";
      default:
        break;
    }
  }
  const char* own = ERR_reason_error_string(err);
  return std::string("unexpected error: ") + (own != nullptr ? own : "tls failure");
}

}  // namespace quorrel
