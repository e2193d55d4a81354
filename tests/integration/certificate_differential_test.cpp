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
#include "support/openssl_verdict.h"
#include "support/pem_certificates.h"
#include "x509/path.h"

namespace quorrel::x509 {
namespace {

using Der = std::vector<unsigned char>;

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
    EXPECT_EQ(verdict.has_value(), test::openssl_strict_accepts(chain[0], {chain.begin() + 1, chain.end()}, {roots[0]}, c.host))
        << c.cert << " as " << c.host << ": "
        << (verdict ? "accepted" : cert_error_name(verdict.error()));
  }
}

}  // namespace
}  // namespace quorrel::x509
