// The pure parts of the certificate checks, on hand-made bytes: the DER
// reader's strictness, times, DNS names and IP addresses against names and
// constraints, and the texts of the outcomes. The DNS tables are the cases
// of the reference validator's own tests (rustls-webpki; see src/x509/NOTICE).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "x509/der.h"
#include "x509/names.h"

namespace quorrel::x509 {
namespace {

// Reads the characters as unsigned bytes, with the length taken from the string. The string should
// outlive the use of the result; in the loops below the temporary made from a const char* lasts
// until the comparison has returned.
Bytes bytes_of(const std::string& s) {
  return Bytes(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

// What a comparison gives: a match, no match, or the error it names.
enum Expect { MATCH, NO_MATCH, MalformedDnsIdentifier, MalformedNameConstraint };

// Tests for an error first and then for the answer, so a refused name is never shown as a plain
// "no match". Turning both sides into text also makes a failed row readable.
std::string shown(const Result<bool>& r) {
  if (r) return *r ? "match" : "no match";
  return cert_error_name(r.error());
}

// The two error texts must be spelled as cert_error_name spells them, since the tests compare the
// strings.
std::string shown(Expect e) {
  switch (e) {
    case MATCH:
      return "match";
    case NO_MATCH:
      return "no match";
    case MalformedDnsIdentifier:
      return "MalformedDnsIdentifier";
    case MalformedNameConstraint:
      return "MalformedNameConstraint";
  }
  // Reached only by a value outside the four enumerators; the empty text equals none of the
  // expected outcomes.
  return "";
}

// One row for both tables: presented is the name from the certificate, and other is the name
// looked for in the first table and the constraint in the second.
struct DnsCase {
  const char* presented;
  const char* other;
  Expect expected;
};

TEST(X509Names, PresentedDnsNamesAgainstNamesLookedFor) {
  const std::vector<DnsCase> cases = {
    {"", "a", MalformedDnsIdentifier},
    {"a", "a", MATCH},
    {"b", "a", NO_MATCH},
    {"*.b.a", "c.b.a", MATCH},
    {"*.b.a", "b.a", NO_MATCH},
    {"*.b.a", "b.a.", NO_MATCH},
    {"d.c.b.a", "d.c.b.a", MATCH},
    {"d.*.b.a", "d.c.b.a", MalformedDnsIdentifier},
    {"d.c*.b.a", "d.c.b.a", MalformedDnsIdentifier},
    {"d.c*.b.a", "d.cc.b.a", MalformedDnsIdentifier},
    {"aBc", "Abc", MATCH},
    {"a1", "a1", MATCH},
    {"example", "example", MATCH},
    {"example.", "example.", MalformedDnsIdentifier},
    {"example", "example.", MATCH},
    {"example.", "example", MalformedDnsIdentifier},
    {"example.com", "example.com", MATCH},
    {"example.com", "example.com.", MATCH},
    {"x*.b.a", "xa.b.a", MalformedDnsIdentifier},
    {"x*.b.a", "xna.b.a", MalformedDnsIdentifier},
    {"x*.b.a", "xn-a.b.a", MalformedDnsIdentifier},
    {"x*.b.a", "xn--a.b.a", MalformedDnsIdentifier},
    {"xn*.b.a", "xn--a.b.a", MalformedDnsIdentifier},
    {"xn*.b.a", "xn--a.b.a", MalformedDnsIdentifier},
    {"c*.b.a", "c.b.a", MalformedDnsIdentifier},
    {"foo.com", "foo.com", MATCH},
    {"f", "f", MATCH},
    {"i", "h", NO_MATCH},
    {"*.foo.com", "bar.foo.com", MATCH},
    {"*.test.fr", "www.test.fr", MATCH},
    {"*.test.FR", "wwW.tESt.fr", MATCH},
    {".uk", "f.uk", MalformedDnsIdentifier},
    {"ww.house.example", "www.house.example", NO_MATCH},
    {"www.test.org", "test.org", NO_MATCH},
    {"*.test.org", "test.org", NO_MATCH},
    {"*.org", "test.org", MalformedDnsIdentifier},
    {"*.test.de", "www.test.co.jp", NO_MATCH},
    {"www.test.co.uk", "www.test.co.jp", NO_MATCH},
    {"www.bar.foo.com", "www.bar.foo.com", MATCH},
    {"*.foo.com", "www.bar.foo.com", NO_MATCH},
    {"www.bath.org", "www.bath.org", MATCH},
    {"*.example.com", "foo.example.com", MATCH},
    {"*.example.com", "bar.foo.example.com", NO_MATCH},
    {"*.example.com", "example.com", NO_MATCH},
    {"*.test.example", "www.test.example", MATCH},
    {"*.example.co.uk", "test.example.co.uk", MATCH},
    {"*.co.uk", "example.co.uk", MATCH},
    {"*.com", "foo.com", MalformedDnsIdentifier},
    {"*.us", "foo.us", MalformedDnsIdentifier},
    {"*", "foo", MalformedDnsIdentifier},
    {"*.com.br", "xn--poema-9qae5a.com.br", MATCH},
    {"*.appspot.com", "www.appspot.com", MATCH},
    {"*.s3.amazonaws.com", "foo.s3.amazonaws.com", MATCH},
    {"foo.com.", "foo.com", MalformedDnsIdentifier},
    {"foo.com", "foo.com.", MATCH},
    {"foo.com.", "foo.com.", MalformedDnsIdentifier},
    {"f.", "f", MalformedDnsIdentifier},
    {"f", "f.", MATCH},
    {"f.", "f.", MalformedDnsIdentifier},
    {"*.bar.foo.com", "www-3.bar.foo.com.", MATCH},
    {"*.", "foo.", MalformedDnsIdentifier},
    {"*.", "foo", MalformedDnsIdentifier},  };
  // EXPECT lets the remaining rows run after a failure, and the message gives both names, as the
  // rows have no titles.
  for (const DnsCase& c : cases)
    EXPECT_EQ(shown(dns_presented_matches_reference(bytes_of(c.presented), bytes_of(c.other))),
              shown(c.expected))
        << c.presented << " / " << c.other;
}

TEST(X509Names, PresentedDnsNamesAgainstConstraints) {
  const std::vector<DnsCase> cases = {
    {".", "", MalformedDnsIdentifier},
    {"www.example.com.", "", MalformedDnsIdentifier},
    {"", "", MalformedDnsIdentifier},
    {"example.com", "", MATCH},
    {"*.example.com", "", MATCH},
    {"www.example.com", ".example.com", MATCH},
    {"www.example.com", ".EXAMPLE.COM", MATCH},
    {"www.example.com", ".axample.com", NO_MATCH},
    {"www.example.com", ".xample.com", NO_MATCH},
    {"www.example.com", ".exampl.com", NO_MATCH},
    {"badexample.com", ".example.com", NO_MATCH},
    {"www.example.com", "example.com", MATCH},
    {"www.example.com", "EXAMPLE.COM", MATCH},
    {"www.example.com", "axample.com", NO_MATCH},
    {"www.example.com", "xample.com", NO_MATCH},
    {"www.example.com", "exampl.com", NO_MATCH},
    {"badexample.com", "example.com", NO_MATCH},
    {"*.example.com", ".example.com", MATCH},
    {"*.example.com", "example.com", MATCH},
    {"*.example.com", "www.example.com", MATCH},
    {"*.example.com", "www.EXAMPLE.COM", MATCH},
    {"*.example.com", "www.axample.com", NO_MATCH},
    {"*.example.com", ".xample.com", NO_MATCH},
    {"*.example.com", "xample.com", NO_MATCH},
    {"*.example.com", ".exampl.com", NO_MATCH},
    {"*.example.com", "exampl.com", NO_MATCH},
    {"www.example.com", "www.example.com", MATCH},      {"localhost", "local..host", MalformedNameConstraint},
  };
  for (const DnsCase& c : cases)
    EXPECT_EQ(shown(dns_presented_matches_constraint(bytes_of(c.presented), bytes_of(c.other))),
              shown(c.expected))
        << c.presented << " / " << c.other;
}

TEST(X509Names, IpLiteralsReadAsTheirBytes) {
  using V = std::vector<unsigned char>;
  // The parentheses around V{...} keep the macro from splitting the braced list at its commas.
  EXPECT_EQ(parse_ip_literal("127.0.0.1"), (V{127, 0, 0, 1}));
  EXPECT_EQ(parse_ip_literal("::1"), (V{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
  // Six groups are written, so "::" stands for the two missing ones, which are four zero bytes.
  EXPECT_EQ(parse_ip_literal("2001:db8::8:800:200c:417a"),
            (V{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 8, 8, 0, 0x20, 0x0c, 0x41, 0x7a}));
  // The dotted part fills the last four bytes and "ffff" the two before them, which leaves ten
  // zero bytes for "::".
  EXPECT_EQ(parse_ip_literal("::ffff:192.0.2.1"),
            (V{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 0, 2, 1}));
  EXPECT_EQ(parse_ip_literal("1:2:3:4:5:6:7:8"),
            (V{0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8}));
  // Among the refused forms are a wrong count of parts, a part above 255, a leading zero, a second
  // "::", a single colon at either end, a group of five digits and a host name.
  for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "256.0.0.1", "01.2.3.4", "1::2::3", ":1",
                          "1:", "1:2:3:4:5:6:7:8:9", "12345::", "g::", "localhost"})
    EXPECT_FALSE(parse_ip_literal(bad)) << bad;
}

TEST(X509Der, LengthsInTheirShortestFormOnlyAndBelow64KiB) {
  struct Case {
    std::vector<unsigned char> der;
    bool ok;
  };
  // The accepted row is tag 0x04, length 1 and one content byte. In the long form the low bits of
  // the second byte count the length bytes that follow, so 0x81 announces one and 0x85 five.
  const std::vector<Case> cases = {
      {{0x04, 0x01, 0xaa}, true},
      {{0x04, 0x81, 0x01, 0xaa}, false},  // long form for a short length
      {{0x04, 0x82, 0x00, 0x81}, false},  // two bytes where one does
      {{0x1f, 0x01, 0x00}, false},        // high tag number form
      {{0x04, 0x80}, false},              // indefinite length
      {{0x04, 0x85, 0, 0, 0, 0, 1}, false},
      {{0x04, 0x02, 0xaa}, false},  // shorter than its length
      {{0x04, 0x83, 0x00, 0xff, 0xff}, false},  // 65,535 bytes: over the limit
  };
  for (const Case& c : cases) {
    DerReader r(c.der);
    // The cast makes the stream print the length byte as a number; an unsigned char would come out
    // as a character.
    EXPECT_EQ(r.read_tlv().has_value(), c.ok) << c.der.size() << " bytes, second " << int(c.der[1]);
  }
}

TEST(X509Der, TimesOfBothKinds) {
  // Wraps the text in a tag and a single length byte, which is right only up to 127 characters;
  // the longest text here has 17. The result is the seconds or the error's name, so one string
  // comparison serves both.
  const auto time_of = [](unsigned char tag, const std::string& text) -> std::string {
    std::vector<unsigned char> der = {tag, static_cast<unsigned char>(text.size())};
    der.insert(der.end(), text.begin(), text.end());
    DerReader r(der);
    auto t = time_choice(r);
    return t ? std::to_string(*t) : cert_error_name(t.error());
  };
  EXPECT_EQ(time_of(0x17, "700101000000Z"), "0");
  // Two-digit years up to 49 belong to the 2000s and those from 50 on to the 1900s. This is the
  // last second of 2049, one less than 2524608000.
  EXPECT_EQ(time_of(0x17, "491231235959Z"), "2524607999");  // 2049
  EXPECT_EQ(time_of(0x17, "500101000000Z"), "BadDerTime");  // 1950, before 1970
  // Twenty years of 365 days and five leap days make 7305 days, and 7305 * 86400 is 631152000.
  EXPECT_EQ(time_of(0x17, "900101000000Z"), "631152000");
  EXPECT_EQ(time_of(0x18, "20240229120000Z"), "1709208000");
  EXPECT_EQ(time_of(0x18, "20230229120000Z"), "BadDerTime");  // no such day
  // The zone must be Z; a numeric offset is refused as a bad time and not converted.
  EXPECT_EQ(time_of(0x17, "240101000000+0100"), "BadDerTime");
  EXPECT_EQ(time_of(0x17, "2401010000Z"), "BadDerTime");  // no seconds
  EXPECT_EQ(time_of(0x18, "19691231235959Z"), "BadDerTime");
  EXPECT_EQ(time_of(0x17, "240101000000Z0"), "BadDer");  // bytes after the zone
  // The content is a valid time, so it is the tag alone that causes the error.
  EXPECT_EQ(time_of(0x04, "240101000000Z"), "BadDer");   // neither kind
}

// Several errors share one text, such as the three that give "BadSignature", and the last two rows
// keep their own name inside "Other(...)". A change of grouping changes the text that callers get.
TEST(X509Outcomes, TextsAsTheFailureTextsNameThem) {
  const std::vector<std::pair<CertError, std::string>> cases = {
      {CertError::BadDer, "BadEncoding"},
      {CertError::BadDerTime, "BadEncoding"},
      {CertError::CertExpired, "Expired"},
      {CertError::InvalidCertValidity, "Expired"},
      {CertError::CertNotValidYet, "NotValidYet"},
      {CertError::UnknownIssuer, "UnknownIssuer"},
      {CertError::CertNotValidForName, "NotValidForName"},
      {CertError::InvalidSignatureForPublicKey, "BadSignature"},
      {CertError::UnsupportedSignatureAlgorithm, "BadSignature"},
      {CertError::UnsupportedSignatureAlgorithmForPublicKey, "BadSignature"},
      {CertError::CaUsedAsEndEntity, "Other(CaUsedAsEndEntity)"},
      {CertError::MaximumPathBuildCallsExceeded, "Other(MaximumPathBuildCallsExceeded)"},
  };
  // The common prefix is added here, and the message prints the exact error name because the text
  // alone may not tell which row failed.
  for (const auto& [e, text] : cases)
    EXPECT_EQ(cert_error_text(e), "invalid peer certificate: " + text) << cert_error_name(e);
}

}  // namespace
}  // namespace quorrel::x509
