// The certificate checks against OpenSSL's strict verifier on the
// well-formed chains the test scripts make (tests/peers/make-fault-certs and
// the plain cases of make-x509-cases): both must accept and refuse the same
// chains, whatever reason each gives. Left out are the classes where the
// checks are stricter or laxer by design (docs/security.md): an authority's
// certificate as a server's, the common-name fallback, folded issuer names,
// SHA-1, short keys, critical extensions OpenSSL knows (certificate
// policies), and what the checks do not look at.

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "support/peers.h"
#include "support/pem_certificates.h"
#include "x509/path.h"

namespace quorrel::x509 {
namespace {

using Der = std::vector<unsigned char>;

X509* x509_of(const Der& der) {
  const unsigned char* p = der.data();
  return d2i_X509(nullptr, &p, static_cast<long>(der.size()));
}

bool openssl_accepts(const std::vector<Der>& chain, const Der& root, const std::string& host) {
  X509_STORE* store = X509_STORE_new();
  X509* anchor = x509_of(root);
  X509_STORE_add_cert(store, anchor);
  X509_free(anchor);
  STACK_OF(X509)* untrusted = sk_X509_new_null();
  for (std::size_t i = 1; i < chain.size(); ++i) sk_X509_push(untrusted, x509_of(chain[i]));
  X509* leaf = x509_of(chain[0]);
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  X509_STORE_CTX_init(ctx, store, leaf, untrusted);
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx);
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
  X509_free(leaf);
  sk_X509_pop_free(untrusted, X509_free);
  X509_STORE_free(store);
  ERR_clear_error();
  return ok;
}

Result<void> ours(const std::vector<Der>& chain, const Der& root, const std::string& host) {
  auto anchor = trust_anchor_from_cert(root);
  if (!anchor) return std::unexpected(anchor.error());
  std::vector<Bytes> intermediates(chain.begin() + 1, chain.end());
  ChainCheck check;
  check.end_entity = chain[0];
  check.intermediates = intermediates;
  check.anchors = std::span<const TrustAnchor>(&*anchor, 1);
  check.now = static_cast<std::uint64_t>(std::time(nullptr));
  ServerName name;
  std::vector<unsigned char> ip;
  if (auto parsed = parse_ip_literal(host)) {
    name.ip = *parsed;
  } else {
    name.dns = host;
  }
  return verify_server_chain(check, name);
}

TEST(CertificateDifferential, AcceptAndRefuseAsOpenSslDoesOnWellFormedChains) {
  test::TempDir dir;
  const auto certs = dir.path() / "certs";
  ASSERT_TRUE(test::make_test_certificates(certs));
  for (const char* script : {"make-fault-certs", "make-x509-cases"}) {
    const std::string command =
        "'" + (test::peers_source_dir() / script).string() + "' '" + certs.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << script;
  }
  const auto roots = test::pem_certificates(test::read_file(certs / "ca.pem"));
  ASSERT_EQ(roots.size(), 1u);
  struct Case {
    const char* cert;
    const char* host;
  };
  const std::vector<Case> cases = {
      {"server", "localhost"},
      {"server", "127.0.0.1"},
      {"server", "example.com"},
      {"expired", "127.0.0.1"},
      {"notyet", "127.0.0.1"},
      {"otherhost", "127.0.0.1"},
      {"otherhost", "localhost"},
      {"otherhost", "example.com"},
      {"unknownca", "127.0.0.1"},
      {"badsig", "127.0.0.1"},
      {"clientonly", "127.0.0.1"},
      {"notca", "127.0.0.1"},
      {"pathlen", "127.0.0.1"},
      {"constrained", "localhost"},
      {"critical", "127.0.0.1"},
      {"x-good", "localhost"},
      {"x-depth6", "127.0.0.1"},
      {"x-ecdsa-sha384", "127.0.0.1"},
      {"x-nc-dns-permitted", "localhost"},
      {"x-nc-ip-outside", "127.0.0.1"},
      {"x-expired-other-host", "127.0.0.1"},
      {"x-expired-unknown-issuer", "127.0.0.1"},
      {"x-forged-aki", "127.0.0.1"},
  };
  for (const Case& c : cases) {
    const auto chain =
        test::pem_certificates(test::read_file(certs / (std::string(c.cert) + ".pem")));
    ASSERT_FALSE(chain.empty()) << c.cert;
    const auto verdict = ours(chain, roots[0], c.host);
    EXPECT_EQ(verdict.has_value(), openssl_accepts(chain, roots[0], c.host))
        << c.cert << " as " << c.host << ": "
        << (verdict ? "accepted" : cert_error_name(verdict.error()));
  }
}

}  // namespace
}  // namespace quorrel::x509
