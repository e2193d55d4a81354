#include "tls/tls_context.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "tls/tls_trace.h"
#include "tls/trust_anchors.h"
#include "x509/cert.h"
#include "x509/cert_error.h"
#include "x509/names.h"
#include "x509/path.h"

namespace quorrel {
namespace {

constexpr const char* TLS13_SUITES =
    "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256";
constexpr const char* TLS12_SUITES =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-CHACHA20-POLY1305";
constexpr const char* GROUPS = "X25519:P-256:P-384";
// The signature schemes the certificate checks can verify, in the order
// offered: ecdsa_secp384r1_sha384, ecdsa_secp256r1_sha256, ed25519,
// rsa_pss_rsae_sha512/384/256, rsa_pkcs1_sha512/384/256. No P-521 and no
// rsa_pss_pss_* (keys of type RSA-PSS): the checks accept neither key.
constexpr const char* SIGNATURE_SCHEMES =
    "ECDSA+SHA384:ECDSA+SHA256:ed25519:rsa_pss_rsae_sha512:rsa_pss_rsae_sha384:"
    "rsa_pss_rsae_sha256:RSA+SHA512:RSA+SHA384:RSA+SHA256";
// Wire form of the offered protocols: length-prefixed "h2", "http/1.1".
constexpr unsigned char ALPN_OFFER[] = {2, 'h', '2', 8, 'h', 't', 't', 'p', '/', '1', '.', '1'};

// ---- The server's certificate chain ----
// OpenSSL's own chain verifier does not decide: the context's verify
// callback hands the chain as the server sent it (DER) to the checks of
// src/x509/, against the compiled-in roots and the context's extra anchors.

// What a context trusts: the public roots and its extra anchors, whose DER
// bytes it owns. Kept with the context.
struct ContextAnchors {
  std::vector<std::unique_ptr<std::vector<unsigned char>>> extra_der;
  std::vector<x509::TrustAnchor> anchors;
};

void free_context_anchors(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
  delete static_cast<ContextAnchors*>(ptr);
}

int context_anchors_index() {
  static const int index =
      SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, &free_context_anchors);
  return index;
}

// Adds every certificate of a PEM text as an anchor; counts what was added.
std::expected<int, std::string> add_pem_anchors(ContextAnchors& into, std::string_view pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return std::unexpected("cannot read trust anchors");
  int added = 0;
  bool unusable = false;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    unsigned char* der = nullptr;
    const int size = i2d_X509(cert, &der);
    X509_free(cert);
    if (size <= 0) {
      unusable = true;
      continue;
    }
    auto bytes = std::make_unique<std::vector<unsigned char>>(der, der + size);
    OPENSSL_free(der);
    auto anchor = x509::trust_anchor_from_cert(*bytes);
    if (!anchor) {
      unusable = true;
      continue;
    }
    into.anchors.push_back(*anchor);
    into.extra_der.push_back(std::move(bytes));
    ++added;
  }
  BIO_free(bio);
  ERR_clear_error();  // the end of the text leaves a "no start line" error queued
  if (unusable) return std::unexpected("extra trust anchors hold an unusable certificate");
  if (added == 0) return std::unexpected("extra trust anchors hold no certificate");
  return added;
}

// One connection's check: the name looked for, and the outcome once the
// chain was refused.
struct PeerCheck {
  std::string dns;  // empty for an address
  std::vector<unsigned char> ip;
  std::optional<x509::CertError> refused;
};

void free_peer_check(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
  delete static_cast<PeerCheck*>(ptr);
}

int peer_check_index() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, &free_peer_check);
  return index;
}

std::uint32_t read_u24(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
}

// The certificates of a Certificate handshake message (with its header) as
// the server sent them; nothing when the message does not read as one.
std::optional<std::vector<x509::Bytes>> certificates_of_message(
    const std::vector<unsigned char>& message, bool tls13) {
  if (message.size() < 4 || message[0] != SSL3_MT_CERTIFICATE) return std::nullopt;
  const unsigned char* p = message.data() + 4;
  const unsigned char* const end = message.data() + message.size();
  if (tls13) {
    if (p >= end || static_cast<std::size_t>(end - p) < 1u + *p) return std::nullopt;
    p += 1 + *p;
  }
  if (end - p < 3 || read_u24(p) != static_cast<std::size_t>(end - p - 3)) return std::nullopt;
  p += 3;
  std::vector<x509::Bytes> out;
  while (p < end) {
    if (end - p < 3) return std::nullopt;
    const std::size_t size = read_u24(p);
    p += 3;
    if (static_cast<std::size_t>(end - p) < size) return std::nullopt;
    out.emplace_back(p, size);
    p += size;
    if (tls13) {
      if (end - p < 2) return std::nullopt;
      const std::size_t extensions = (std::size_t{p[0]} << 8) | p[1];
      p += 2;
      if (static_cast<std::size_t>(end - p) < extensions) return std::nullopt;
      p += extensions;
    }
  }
  return out;
}

// An RSA server key outside 2048 to 8192 bits cannot make a signature the
// client accepts: the handshake's signature would fail with it.
bool leaf_key_can_sign(x509::Bytes leaf) {
  auto cert = x509::parse_cert(leaf);
  if (!cert) return false;
  constexpr unsigned char RSA_ENCRYPTION[] = {0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7,
                                              0x0d, 0x01, 0x01, 0x01, 0x05, 0x00};
  x509::DerReader in(cert->spki);
  auto algorithm = in.expect(x509::tag::SEQUENCE);
  auto key = x509::bit_string_no_unused_bits(in);
  if (!algorithm || !key) return false;
  if (!x509::same_bytes(*algorithm, RSA_ENCRYPTION)) return true;
  x509::DerReader outer(*key);
  auto seq = outer.expect(x509::tag::SEQUENCE);
  if (!seq) return false;
  x509::DerReader fields(*seq);
  auto n = fields.expect(x509::tag::INTEGER);
  if (!n || n->empty()) return false;
  x509::Bytes modulus = *n;
  if (modulus[0] == 0) modulus = modulus.subspan(1);
  std::size_t bits = modulus.size() * 8;
  for (unsigned char top = modulus.empty() ? 0 : modulus[0]; top < 0x80 && bits > 0; top <<= 1)
    --bits;
  return modulus.size() * 8 >= 2048 && bits <= 8192;
}

int verify_server_certificates(X509_STORE_CTX* store_ctx, void*) {
  SSL* ssl = static_cast<SSL*>(
      X509_STORE_CTX_get_ex_data(store_ctx, SSL_get_ex_data_X509_STORE_CTX_idx()));
  if (ssl == nullptr) return 0;
  auto* check = static_cast<PeerCheck*>(SSL_get_ex_data(ssl, peer_check_index()));
  const auto* anchors =
      static_cast<const ContextAnchors*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), context_anchors_index()));
  const auto refuse = [&](x509::CertError e) {
    if (check != nullptr) check->refused = e;
    X509_STORE_CTX_set_error(store_ctx, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
  };
  if (check == nullptr || anchors == nullptr) return refuse(x509::CertError::UnknownIssuer);

  // The bytes as they came: the handshake record keeps the Certificate
  // message. Should it not, the certificates OpenSSL read are written out
  // again (the same bytes for any certificate in DER).
  std::vector<x509::Bytes> chain;
  std::vector<std::vector<unsigned char>> encoded;
  const TlsTrace* trace = tls_trace_of(ssl);
  std::optional<std::vector<x509::Bytes>> sent;
  if (trace != nullptr) sent = certificates_of_message(trace->last_message, SSL_version(ssl) == TLS1_3_VERSION);
  STACK_OF(X509)* untrusted = X509_STORE_CTX_get0_untrusted(store_ctx);
  if (sent && !sent->empty() && untrusted != nullptr &&
      sent->size() == static_cast<std::size_t>(sk_X509_num(untrusted))) {
    chain = std::move(*sent);
  } else if (untrusted != nullptr) {
    for (int i = 0; i < sk_X509_num(untrusted); ++i) {
      unsigned char* der = nullptr;
      const int size = i2d_X509(sk_X509_value(untrusted, i), &der);
      if (size <= 0) return refuse(x509::CertError::BadDer);
      encoded.emplace_back(der, der + size);
      OPENSSL_free(der);
    }
    for (const auto& e : encoded) chain.emplace_back(e);
  }
  if (chain.empty()) return refuse(x509::CertError::BadDer);

  const auto compiled_in = compiled_in_anchors();
  std::vector<x509::TrustAnchor> all(compiled_in.begin(), compiled_in.end());
  all.insert(all.end(), anchors->anchors.begin(), anchors->anchors.end());
  x509::ChainCheck chain_check;
  chain_check.end_entity = chain.front();
  chain_check.intermediates = std::span<const x509::Bytes>(chain).subspan(1);
  chain_check.anchors = all;
  chain_check.now = static_cast<std::uint64_t>(std::max<std::time_t>(std::time(nullptr), 0));
  x509::ServerName name;
  name.dns = check->dns;
  name.ip = check->ip;
  auto verdict = x509::verify_server_chain(chain_check, name);
  if (!verdict) return refuse(verdict.error());
  if (!leaf_key_can_sign(chain.front()))
    return refuse(x509::CertError::InvalidSignatureForPublicKey);
  return 1;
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
      SSL_CTX_set1_sigalgs_list(c, SIGNATURE_SCHEMES) != 1 ||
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

  if (context_anchors_index() < 0) {
    ERR_clear_error();
    return std::unexpected("cannot load trust anchors");
  }
  auto* anchors = new ContextAnchors();
  if (SSL_CTX_set_ex_data(c, context_anchors_index(), anchors) != 1) {
    delete anchors;
    ERR_clear_error();
    return std::unexpected("cannot load trust anchors");
  }
  for (std::string_view pem : extra_pems) {
    if (pem.empty()) continue;
    auto added = add_pem_anchors(*anchors, pem);
    if (!added) return std::unexpected(std::move(added.error()));
  }
  SSL_CTX_set_cert_verify_callback(c, &verify_server_certificates, nullptr);
  ERR_clear_error();
  return ctx;
}

std::expected<void, std::string> prepare_tls_session(SSL* ssl, std::string_view host,
                                                     bool host_is_ip_literal) {
  const std::string name(host);
  // Without the record the failure texts are less precise, nothing more.
  attach_tls_trace(ssl);
  auto check = std::make_unique<PeerCheck>();
  if (host_is_ip_literal) {
    auto ip = x509::parse_ip_literal(host);
    if (!ip) return std::unexpected("invalid dnsname");
    check->ip = std::move(*ip);
  } else {
    if (!is_valid_dns_name(host) || SSL_set_tlsext_host_name(ssl, name.c_str()) != 1) {
      ERR_clear_error();
      return std::unexpected("invalid dnsname");
    }
    check->dns = name;
  }
  if (peer_check_index() < 0) {
    ERR_clear_error();
    return std::unexpected("cannot prepare tls session");
  }
  delete static_cast<PeerCheck*>(SSL_get_ex_data(ssl, peer_check_index()));
  if (SSL_set_ex_data(ssl, peer_check_index(), check.get()) != 1) {
    ERR_clear_error();
    return std::unexpected("cannot prepare tls session");
  }
  check.release();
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
  if (peer_check_index() >= 0) {
    const auto* check = static_cast<const PeerCheck*>(SSL_get_ex_data(ssl, peer_check_index()));
    if (check != nullptr && check->refused) return x509::cert_error_text(*check->refused);
  }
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
