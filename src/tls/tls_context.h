#pragma once
// The TLS side of the HTTP client: the one client SSL_CTX with the fixed
// protocol profile and trust anchors, per-connection settings, and the
// mapping of handshake failures onto the client's TLS failure texts.

#include <openssl/ssl.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace quorrel {

struct SslCtxFree {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
using UniqueSslCtx = std::unique_ptr<SSL_CTX, SslCtxFree>;

// Builds the client context: TLS 1.2 and 1.3 only, the fixed cipher suites,
// groups and signature schemes in their order of preference, ALPN "h2" then
// "http/1.1", and the server's chain judged by the certificate checks of
// src/x509/ (not by OpenSSL's verifier) against the compiled-in public roots
// plus the certificates of each PEM text in `extra_pems` (empty texts are
// skipped). The system's default verify paths are never loaded. Fails with a
// short lower-case text when OpenSSL rejects a setting or a PEM text holds
// no usable certificate. The caller owns the result.
std::expected<UniqueSslCtx, std::string> make_client_tls_context(
    std::initializer_list<std::string_view> extra_pems);

// Prepares one connection's SSL object for `host` (a DNS name, an IPv4
// literal, or an IPv6 literal without brackets): SNI for DNS names only, and
// the name or address the certificate must match (kept with `ssl` for the
// certificate checks), and the record of what the handshake receives
// (tls_trace.h) for tls_handshake_failure_text().
// Fails with "invalid dnsname" when the host cannot serve as a TLS server
// name.
std::expected<void, std::string> prepare_tls_session(SSL* ssl, std::string_view host,
                                                     bool host_is_ip_literal);

// The failure text of a handshake that OpenSSL reported as failed with the
// queued error `err` (ERR_get_error; 0 when none was queued, as when the
// connection ended). Looks at the certificate checks' outcome and the
// verification result of `ssl` first, then
// at the alert the server sent before the handshake ended ("tls handshake
// alert" for its close_notify, "received fatal alert: NAME" otherwise),
// which prepare_tls_session() arranged to be recorded, and at what the
// server sent that OpenSSL refused (the same record). Never fails; unknown
// failures give "unexpected error: " and OpenSSL's own reason text.
std::string tls_handshake_failure_text(const SSL* ssl, unsigned long err);

// The TLS text of an OpenSSL error code `err` alone, for failures after the
// handshake (an alert in answer to the client's finished handshake, a bad
// record). Never fails, like tls_handshake_failure_text().
std::string tls_error_text(unsigned long err);

// The name of a TLS alert description code ("HandshakeFailure",
// "Unknown(n)" for codes outside the list).
std::string tls_alert_name(int code);

// The text for a certificate verification result (X509_V_ERR_*), such as
// "invalid peer certificate: UnknownIssuer".
std::string tls_verify_failure_text(long verify_result);

}  // namespace quorrel
