// Chains that public sites presented (tests/data/x509-online, from the
// x509-limbo project's online assets): each validates at its recorded
// moment for its name, with its own root as the only anchor. And every
// compiled-in root reads as an anchor.

#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tls/trust_anchors.h"
#include "x509/path.h"

namespace quorrel::x509 {
namespace {

std::vector<std::vector<unsigned char>> pem_certificates(const std::string& text) {
  std::vector<std::vector<unsigned char>> out;
  BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    unsigned char* der = nullptr;
    const int size = i2d_X509(cert, &der);
    out.emplace_back(der, der + size);
    OPENSSL_free(der);
    X509_free(cert);
  }
  BIO_free(bio);
  return out;
}

// The JSON text between the field `name` and the next field, with "\n"
// escapes undone (enough for the PEM texts of these files).
std::string field(const std::string& json, const std::string& name) {
  const auto at = json.find("\"" + name + "\":");
  if (at == std::string::npos) return {};
  const auto end = json.find("\n  \"", at + 1);
  std::string text = json.substr(at, end - at);
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 5, "-----") == 0 && text.compare(i, 10, "-----BEGIN") == 0) {
      out += '\n';  // PEM markers start their own lines
    }
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
      out += '\n';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string quoted_after(const std::string& text, const std::string& key) {
  const auto at = text.find("\"" + key + "\": \"");
  if (at == std::string::npos) return {};
  const auto start = at + key.size() + 5;
  return text.substr(start, text.find('"', start) - start);
}

// "2026-02-02T08:36:39+00:00" in seconds since 1970.
std::uint64_t rfc3339_seconds(const std::string& t) {
  const auto n = [&](std::size_t at, std::size_t len) { return std::stoull(t.substr(at, len)); };
  const std::uint64_t y = n(0, 4), mo = n(5, 2), d = n(8, 2);
  const auto before = [](std::uint64_t year) {
    return (year - 1) * 365 + (year - 1) / 4 - (year - 1) / 100 + (year - 1) / 400;
  };
  constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  std::uint64_t total = before(y) - before(1970);
  for (std::uint64_t m = 1; m < mo; ++m)
    total += days[m - 1] + (m == 2 && y % 4 == 0 && (y % 100 != 0 || y % 400 == 0) ? 1 : 0);
  total += d - 1;
  return total * 86400 + n(11, 2) * 3600 + n(14, 2) * 60 + n(17, 2);
}

TEST(RealChains, EveryPublicSiteChainValidates) {
  const std::filesystem::path dir = std::filesystem::path(QUORREL_SOURCE_DIR) / "tests/data/x509-online";
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".json") continue;
    std::ifstream in(entry.path());
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string json = buffer.str();
    const auto roots = pem_certificates(field(json, "trusted_certs"));
    const auto intermediates = pem_certificates(field(json, "untrusted_intermediates"));
    const auto leaf = pem_certificates(field(json, "peer_certificate"));
    const std::string host = quoted_after(field(json, "expected_peer_name"), "value");
    const std::string time = quoted_after(json, "validation_time");
    ASSERT_EQ(leaf.size(), 1u) << entry.path();
    ASSERT_FALSE(roots.empty()) << entry.path();
    std::vector<TrustAnchor> anchors;
    for (const auto& r : roots) {
      auto a = trust_anchor_from_cert(r);
      ASSERT_TRUE(a) << entry.path() << ": " << cert_error_name(a.error());
      anchors.push_back(*a);
    }
    std::vector<Bytes> inter(intermediates.begin(), intermediates.end());
    ChainCheck check;
    check.end_entity = leaf[0];
    check.intermediates = inter;
    check.anchors = anchors;
    check.now = rfc3339_seconds(time);
    ServerName name;
    name.dns = host;
    auto verdict = verify_server_chain(check, name);
    EXPECT_TRUE(verdict) << entry.path().filename() << ": "
                         << (verdict ? "" : cert_error_name(verdict.error()));
    // The same chain for another name.
    const std::string other_host = "quorrel.invalid";
    ServerName other;
    other.dns = other_host;
    auto wrong = verify_server_chain(check, other);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(), CertError::CertNotValidForName) << entry.path().filename();
    ++seen;
  }
  EXPECT_EQ(seen, 14);
}

bool primitive_called = false;
bool record_call(SignatureScheme, Bytes, Bytes, Bytes) {
  primitive_called = true;
  return false;
}

// Each root reads as an anchor, and its key is one that certificate
// signatures are checked with (the cryptographic step is reached).
TEST(RealChains, EveryCompiledInRootReadsAsAnAnchorWithAUsableKey) {
  constexpr unsigned char RSA_SHA256[] = {0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7,
                                          0x0d, 0x01, 0x01, 0x0b, 0x05, 0x00};
  constexpr unsigned char ECDSA_SHA256[] = {0x06, 0x08, 0x2a, 0x86, 0x48,
                                            0xce, 0x3d, 0x04, 0x03, 0x02};
  const std::vector<Bytes> algorithms = {RSA_SHA256, ECDSA_SHA256};
  const unsigned char message[] = {1, 2, 3};
  for (const TrustAnchorDer& root : public_trust_anchors()) {
    auto anchor = trust_anchor_from_cert(Bytes(root.der, root.size));
    ASSERT_TRUE(anchor) << cert_error_name(anchor.error());
    primitive_called = false;
    for (Bytes algorithm : algorithms) {
      for (std::size_t size : {256u, 384u, 512u, 64u}) {
        const std::vector<unsigned char> signature(size, 1);
        (void)verify_signed_data(&record_call, anchor->spki, algorithm, message, signature);
      }
    }
    EXPECT_TRUE(primitive_called) << "root of " << root.size << " bytes";
  }
}

}  // namespace
}  // namespace quorrel::x509
