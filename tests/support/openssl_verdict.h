#pragma once
// OpenSSL's own verdict on a server's chain, for the tests that compare the
// certificate checks with it: its strict verifier (RFC 5280 checks on), for
// TLS server use, the name checked as a DNS name or an IPv4 literal and
// never through the subject's common name.

#include <openssl/err.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace quorrel::test {

using Der = std::vector<unsigned char>;

// The certificate of DER bytes, or null; the caller frees it.
inline X509* x509_of(const Der& der) {
  const unsigned char* p = der.data();
  return d2i_X509(nullptr, &p, static_cast<long>(der.size()));
}

// Whether OpenSSL accepts `leaf` with the given intermediates under one of
// `roots` for `host`, at `time` (seconds since 1970) or else now.
inline bool openssl_strict_accepts(const Der& leaf, const std::vector<Der>& intermediates,
                                   const std::vector<Der>& roots, const std::string& host,
                                   std::optional<std::uint64_t> time = std::nullopt) {
  X509_STORE* store = X509_STORE_new();
  for (const Der& r : roots) {
    X509* root = x509_of(r);
    X509_STORE_add_cert(store, root);
    X509_free(root);
  }
  STACK_OF(X509)* untrusted = sk_X509_new_null();
  for (const Der& i : intermediates) sk_X509_push(untrusted, x509_of(i));
  X509* cert = x509_of(leaf);
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  X509_STORE_CTX_init(ctx, store, cert, untrusted);
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx);
  if (time) X509_VERIFY_PARAM_set_time(param, static_cast<time_t>(*time));
  X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_X509_STRICT);
  X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
  if (host.find(':') == std::string::npos &&
      host.find_first_not_of("0123456789.") == std::string::npos) {
    X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
  } else {
    X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
  }
  const bool ok = X509_verify_cert(ctx) == 1;
  X509_STORE_CTX_free(ctx);
  X509_free(cert);
  sk_X509_pop_free(untrusted, X509_free);
  X509_STORE_free(store);
  ERR_clear_error();
  return ok;
}

}  // namespace quorrel::test
