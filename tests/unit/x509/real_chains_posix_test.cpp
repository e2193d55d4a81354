// Chains that public sites presented (tests/data/x509-online, from the
// x509-limbo project's online assets): each validates at its recorded
// moment for its name, with its own root as the only anchor. And every
// compiled-in root reads as an anchor.

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <ctime>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/openssl_verdict.h"
#include "support/pem_certificates.h"
#include "tls/trust_anchors.h"
#include "x509/path.h"

namespace quorrel::x509 {
namespace {

// The JSON text between the field `name` and the next field, with "\n"
// escapes undone (enough for the PEM texts of these files).
std::string field(const std::string& json, const std::string& name) {
  // The text returned still starts with the quoted field name, and a missing field gives an empty
  // string. The end is a line break, two spaces and a quote, so lines indented deeper stay inside
  // the field. For the last field nothing is found, and substr cuts the oversized length at the
  // end of the text.
  const auto at = json.find("\"" + name + "\":");
  if (at == std::string::npos) return {};
  const auto end = json.find("\n  \"", at + 1);
  std::string text = json.substr(at, end - at);
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 5, "-----") == 0 && text.compare(i, 10, "-----BEGIN") == 0) {
      out += '\n';  // PEM markers start their own lines
    }
    // Takes the backslash and the "n" together, hence the extra step of i. Other escapes are
    // copied as they are.
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
      out += '\n';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The 5 counts the quote before the key and the four characters after it: quote, colon, space and
// opening quote. For "value" the result therefore starts 10 characters after the match. It ends at
// the next quote, escaped or not, and is empty if the key is missing.
std::string quoted_after(const std::string& text, const std::string& key) {
  const auto at = text.find("\"" + key + "\": \"");
  if (at == std::string::npos) return {};
  const auto start = at + key.size() + 5;
  return text.substr(start, text.find('"', start) - start);
}

// "2026-02-02T08:36:39+00:00" in seconds since 1970.
std::uint64_t rfc3339_seconds(const std::string& t) {
  // Reads fixed columns and leaves the zone unread, so the text must be in UTC. An empty text
  // makes stoull throw, so a missing time ends the test and does not count as 0.
  const auto n = [&](std::size_t at, std::size_t len) { return std::stoull(t.substr(at, len)); };
  const std::uint64_t y = n(0, 4), mo = n(5, 2), d = n(8, 2);
  // Days in all years before the given one, where the integer divisions count the leap days. For
  // 2026 less 1970 this is 20454; with 31 for January and 1 for the day, 2026-02-02 is day 20486,
  // and 08:36:39 on it is second 1770021399.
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

// Holds the certificates as bytes of its own, so the spans built from it are good only as long as
// the SiteChain lives. The leaf is a list because the PEM reader returns one; the validating test
// requires exactly one entry.
struct SiteChain {
  std::string file;
  std::vector<std::vector<unsigned char>> roots, intermediates, leaf;
  std::string host;
  std::uint64_t time = 0;
};

std::vector<SiteChain> site_chains() {
  std::vector<SiteChain> out;
  const std::filesystem::path dir =
      std::filesystem::path(QUORREL_SOURCE_DIR) / "tests/data/x509-online";
  // The order of directory entries is not specified, so no test may depend on which site comes
  // first or next.
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".json") continue;
    std::ifstream in(entry.path());
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string json = buffer.str();
    SiteChain c;
    c.file = entry.path().filename().string();
    c.roots = test::pem_certificates(field(json, "trusted_certs"));
    c.intermediates = test::pem_certificates(field(json, "untrusted_intermediates"));
    c.leaf = test::pem_certificates(field(json, "peer_certificate"));
    // Searches for "value" only inside the expected_peer_name field, as that key could also stand
    // elsewhere in the file.
    c.host = quoted_after(field(json, "expected_peer_name"), "value");
    c.time = rfc3339_seconds(quoted_after(json, "validation_time"));
    out.push_back(std::move(c));
  }
  return out;
}


// Gives a plain yes or no, so that it can be compared with OpenSSL's answer for the same
// arguments.
bool ours_accepts(const std::vector<unsigned char>& leaf,
                  const std::vector<std::vector<unsigned char>>& intermediates,
                  const std::vector<std::vector<unsigned char>>& roots, const std::string& host,
                  std::uint64_t time) {
  std::vector<TrustAnchor> anchors;
  for (const auto& r : roots) {
    auto a = trust_anchor_from_cert(r);
    // A root that does not read as an anchor is left out, and the verdict rests on the others.
    if (a) anchors.push_back(*a);
  }
  std::vector<Bytes> inter(intermediates.begin(), intermediates.end());
  ChainCheck check;
  check.end_entity = leaf;
  check.intermediates = inter;
  check.anchors = anchors;
  check.now = time;
  ServerName name;
  name.dns = host;
  return verify_server_chain(check, name).has_value();
}

// timegm takes the fields as UTC; mktime would shift them by the machine's time zone.
std::uint64_t seconds_of(const ASN1_TIME* t) {
  std::tm tm{};
  ASN1_TIME_to_tm(t, &tm);
  return static_cast<std::uint64_t>(timegm(&tm));
}

// On well-formed chains (the public sites' and variants of them that a
// validator must accept or refuse alike) the checks agree with OpenSSL's
// strict verifier, whatever the reason.
TEST(RealChains, AgreeWithOpenSslOnWellFormedChains) {
  const auto sites = site_chains();
  ASSERT_EQ(sites.size(), 14u);
  int compared = 0;
  for (std::size_t s = 0; s < sites.size(); ++s) {
    const SiteChain& c = sites[s];
    X509* leaf = test::x509_of(c.leaf[0]);
    ASSERT_NE(leaf, nullptr);
    const std::uint64_t not_before = seconds_of(X509_get0_notBefore(leaf));
    const std::uint64_t not_after = seconds_of(X509_get0_notAfter(leaf));
    // Freed only after both times are numbers, since the get0 calls return pointers into the
    // certificate.
    X509_free(leaf);
    auto reversed = c.intermediates;
    std::reverse(reversed.begin(), reversed.end());
    // The next site's roots, with the last site wrapping round to the first. If two neighbours
    // share a root the chain may still be valid, which does no harm: the test asks only that both
    // verifiers agree.
    const auto& other_roots = sites[(s + 1) % sites.size()].roots;
    struct Variant {
      const char* what;
      std::vector<std::vector<unsigned char>> intermediates, roots;
      std::string host;
      std::uint64_t time;
    };
    // The leaf's own dates move the clock one day, 86400 seconds, past either end. Reversed
    // intermediates test that the order sent does not make the verdicts differ.
    const std::vector<Variant> variants = {
        {"as sent", c.intermediates, c.roots, c.host, c.time},
        {"after the leaf's end", c.intermediates, c.roots, c.host, not_after + 86400},
        {"before the leaf's start", c.intermediates, c.roots, c.host, not_before - 86400},
        {"another name", c.intermediates, c.roots, "quorrel.invalid", c.time},
        {"intermediates reversed", reversed, c.roots, c.host, c.time},
        {"no intermediates", {}, c.roots, c.host, c.time},
        {"another site's root", c.intermediates, other_roots, c.host, c.time},
        {"upper-case name", c.intermediates, c.roots,
         [&] {
           std::string u = c.host;
           // The cast to unsigned char is needed because toupper is undefined for negative values
           // other than EOF.
           for (char& ch : u) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
           return u;
         }(),
         c.time},
    };
    for (const Variant& v : variants) {
      // A site whose root signed its leaf directly has nothing to drop.
      if (std::string(v.what) == "no intermediates" && c.intermediates.empty()) continue;
      EXPECT_EQ(ours_accepts(c.leaf[0], v.intermediates, v.roots, v.host, v.time),
                test::openssl_strict_accepts(c.leaf[0], v.intermediates, v.roots, v.host, v.time))
          << c.file << ", " << v.what;
      ++compared;
    }
  }
  // Fourteen sites with eight variants make 112 comparisons, less one for each site without
  // intermediates, so the bound allows for 11 such sites.
  EXPECT_GT(compared, 100);
}

TEST(RealChains, EveryPublicSiteChainValidates) {
  int seen = 0;
  for (const SiteChain& c : site_chains()) {
    ASSERT_EQ(c.leaf.size(), 1u) << c.file;
    ASSERT_FALSE(c.roots.empty()) << c.file;
    std::vector<TrustAnchor> anchors;
    for (const auto& r : c.roots) {
      auto a = trust_anchor_from_cert(r);
      // Unlike ours_accepts, this test stops at a root that cannot be read, because each recorded
      // root has to be usable.
      ASSERT_TRUE(a) << c.file << ": " << cert_error_name(a.error());
      anchors.push_back(*a);
    }
    std::vector<Bytes> inter(c.intermediates.begin(), c.intermediates.end());
    ChainCheck check;
    check.end_entity = c.leaf[0];
    check.intermediates = inter;
    check.anchors = anchors;
    check.now = c.time;
    ServerName name;
    name.dns = c.host;
    auto verdict = verify_server_chain(check, name);
    EXPECT_TRUE(verdict) << c.file << ": " << (verdict ? "" : cert_error_name(verdict.error()));
    // The same chain for another name.
    const std::string other_host = "quorrel.invalid";
    // Only the name differs from the check above, so the exact error shows that the refusal is due
    // to the name and not to the path.
    ServerName other;
    other.dns = other_host;
    auto wrong = verify_server_chain(check, other);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(), CertError::CertNotValidForName) << c.file;
    ++seen;
  }
  // Without this count an empty directory would pass, as the loop would check nothing.
  EXPECT_EQ(seen, 14);
}

// A global, because record_call is a plain function and has no captured state to write to. It
// returns false, so no signature is ever accepted; the test looks only at whether the call was
// made.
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
    // Reset for each root, or a call made for an earlier one would hide a root whose key is never
    // used.
    primitive_called = false;
    for (Bytes algorithm : algorithms) {
      // The test does not work out which algorithm and signature length suit a root's key, so it
      // tries every pair. One pair that reaches record_call is enough, and the results are dropped
      // because the signature is only filler.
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
