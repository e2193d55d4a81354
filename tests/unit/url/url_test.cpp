#include "url/url.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace quorrel {
namespace {

struct Normalization {
  std::string_view input;
  std::string_view href;
};

class UrlNormalization : public ::testing::TestWithParam<Normalization> {};

TEST_P(UrlNormalization, SerializesToTheNormalizedForm) {
  const auto url = parse_url(GetParam().input);
  ASSERT_TRUE(url.has_value()) << GetParam().input;
  EXPECT_EQ(url->serialize(), GetParam().href);
}

INSTANTIATE_TEST_SUITE_P(
    Url, UrlNormalization,
    ::testing::Values(
        // scheme and host case, default port, dot segments
        Normalization{"HTTPS://Example.COM:443/a/./b/../c", "https://example.com/a/c"},
        Normalization{"http://example.com", "http://example.com/"},
        Normalization{"http://example.com:80/", "http://example.com/"},
        Normalization{"http://example.com:0080/", "http://example.com/"},
        Normalization{"https://example.com:80/", "https://example.com:80/"},
        Normalization{"http://example.com:/x", "http://example.com/x"},
        Normalization{"http://example.com/a/..", "http://example.com/"},
        Normalization{"http://example.com/a/.", "http://example.com/a/"},
        Normalization{"http://example.com/%2e/a/%2E%2e/b", "http://example.com/b"},
        Normalization{"http://example.com/a/.%2E/../b", "http://example.com/b"},
        Normalization{"http://example.com/../../x", "http://example.com/x"},
        // escapes in the path are kept as they are, the host is decoded
        Normalization{"http://EXAMPLE.com/A%2fB", "http://example.com/A%2fB"},
        Normalization{"http://ex%41mple.com/", "http://example.com/"},
        // IPv4 in every number form
        Normalization{"http://127.1/", "http://127.0.0.1/"},
        Normalization{"http://0x7f.1/", "http://127.0.0.1/"},
        Normalization{"http://0177.0.0.1/", "http://127.0.0.1/"},
        Normalization{"http://2130706433/", "http://127.0.0.1/"},
        Normalization{"http://0X7F.0.0.0x1/", "http://127.0.0.1/"},
        Normalization{"http://1.2.3.4./", "http://1.2.3.4/"},
        Normalization{"http://4294967295/", "http://255.255.255.255/"},
        Normalization{"http://0x/", "http://0.0.0.0/"},
        // IPv6: lower case, longest zero run compressed
        Normalization{"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
        Normalization{"http://[2001:DB8::0:1]:8080/", "http://[2001:db8::1]:8080/"},
        Normalization{"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/"},
        Normalization{"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
        Normalization{"http://[1:0::]/", "http://[1::]/"},
        Normalization{"http://[1:2:3:4:5:6:7:8]/", "http://[1:2:3:4:5:6:7:8]/"},
        Normalization{"http://[0:1:0:1:0:1:0:1]/", "http://[0:1:0:1:0:1:0:1]/"},
        // percent-encoding per component
        Normalization{"http://example.com/a b/\xC3\xBC?q r=\xC3\xBC'#f g`",
                      "http://example.com/a%20b/%C3%BC?q%20r=%C3%BC%27#f%20g%60"},
        Normalization{"http://example.com/{}^`\"<>", "http://example.com/%7B%7D%5E%60%22%3C%3E"},
        Normalization{"foo://x/?'", "foo://x/?'"},
        Normalization{"http://user:pa ss@example.com/", "http://user:pa%20ss@example.com/"},
        Normalization{"http://us@er:p@ss@host/", "http://us%40er:p%40ss@host/"},
        Normalization{"http://:@host/", "http://host/"},
        // backslashes, missing slashes, stripped and removed characters
        Normalization{"http:\\\\example.com\\a\\b", "http://example.com/a/b"},
        Normalization{"http:example.com/x", "http://example.com/x"},
        Normalization{"http:////example.com/x", "http://example.com/x"},
        Normalization{"  \t http://exa\nmple.com/a\tb \x01", "http://example.com/ab"},
        // other schemes
        Normalization{"ftp://x/y", "ftp://x/y"}, Normalization{"ftp://x:21/y", "ftp://x/y"},
        Normalization{"mailto:a@b", "mailto:a@b"}, Normalization{"foo://Host/P", "foo://Host/P"},
        Normalization{"foo:/.//p", "foo:/.//p"}, Normalization{"file:///C:/x/../y", "file:///C:/y"},
        Normalization{"file://localhost/etc", "file:///etc"}));

class UrlFailure : public ::testing::TestWithParam<std::string_view> {};

TEST_P(UrlFailure, IsRejected) {
  EXPECT_FALSE(parse_url(GetParam()).has_value()) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(
    Url, UrlFailure,
    ::testing::Values(
        // ports
        "http://example.com:65536/", "http://example.com:99999999999999999999/",
        "http://example.com:8a/", "http://example.com:-1/",
        // empty hosts of special schemes
        "http://", "http:///", "https://:443/", "http://user@/", "http://user:pw@:1/",
        // IPv4 that is not valid
        "http://1.2.3.4.5/", "http://256.0.0.1/", "http://1.2.3.256/", "http://1.2.3.08/",
        "http://0x100000000/", "http://4294967296/", "http://foo.09/",
        // IPv6 that is not valid
        "http://[::1/", "http://[1:2:3:4:5:6:7:8:9]/", "http://[::1::]/", "http://[1::2:]/",
        "http://[::1.2.3]/", "http://[::1.2.3.4.5]/", "http://[::01.2.3.4]/", "http://[g::]/",
        // forbidden host and domain code points, also when percent-encoded
        "http://exa mple.com/", "http://exa<mple/", "http://exa^mple/", "http://a|b/",
        "http://ex%25ample/", "http://ex%00ample/", "http://ex%20ample/", "foo://a b/",
        // a domain that needs IDNA
        "http://b\xC3\xBC"
        "cher.de/",
        "http://b%C3%BCcher.de/",
        // no scheme, no base; invalid UTF-8
        "", "example.com/x", "//example.com/", "1http://x/", "http://x/\xFF"));

TEST(UrlComponents, HoldTheSerializedParts) {
  const auto url = parse_url("HTTP://Us%65r:pw@[::1]:8080/a/b?x=1#frag");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "http");
  EXPECT_EQ(url->username, "Us%65r");
  EXPECT_EQ(url->password, "pw");
  EXPECT_EQ(url->host, "[::1]");
  EXPECT_EQ(url->port, 8080);
  EXPECT_EQ(url->path, "/a/b");
  EXPECT_EQ(url->query, "x=1");
  EXPECT_EQ(url->fragment, "frag");
  EXPECT_TRUE(url->is_http_or_https());
  EXPECT_EQ(url->effective_port(), 8080);
  EXPECT_EQ(url->host_for_connect(), "::1");
  EXPECT_EQ(url->origin(), "http://[::1]:8080");
  EXPECT_EQ(url->request_target(), "/a/b?x=1");
  EXPECT_EQ(url->authority(), "[::1]:8080");
  EXPECT_EQ(url->serialize_without_fragment_and_credentials(), "http://[::1]:8080/a/b?x=1");
}

TEST(UrlComponents, DefaultPortIsImpliedButNotWritten) {
  const auto url = parse_url("https://Example.com:443");
  ASSERT_TRUE(url);
  EXPECT_FALSE(url->port.has_value());
  EXPECT_EQ(url->effective_port(), 443);
  EXPECT_EQ(url->authority(), "example.com");
  EXPECT_EQ(url->origin(), "https://example.com:443");
  EXPECT_EQ(url->request_target(), "/");
  EXPECT_FALSE(url->query.has_value());
  EXPECT_EQ(parse_url("http://x/?")->request_target(), "/?");
}

TEST(UrlComponents, OtherSchemesReportTheirScheme) {
  const auto mail = parse_url("MailTo:a@b");
  ASSERT_TRUE(mail);
  EXPECT_EQ(mail->scheme, "mailto");
  EXPECT_TRUE(mail->opaque_path);
  EXPECT_FALSE(mail->has_host);
  EXPECT_EQ(mail->path, "a@b");
  EXPECT_FALSE(mail->is_http_or_https());
  const auto ftp = parse_url("ftp://x/y");
  ASSERT_TRUE(ftp);
  EXPECT_EQ(ftp->scheme, "ftp");
  EXPECT_FALSE(ftp->is_http_or_https());
}

struct Resolution {
  std::string_view reference;
  std::string_view href;  // empty: the reference does not resolve
};

class UrlResolution : public ::testing::TestWithParam<Resolution> {};

TEST_P(UrlResolution, ResolvesAgainstTheBase) {
  const auto base = parse_url("https://user:pw@example.com/a/b/c?q#frag");
  ASSERT_TRUE(base);
  const auto url = resolve_url(*base, GetParam().reference);
  if (GetParam().href.empty()) {
    EXPECT_FALSE(url.has_value()) << GetParam().reference;
  } else {
    ASSERT_TRUE(url.has_value()) << GetParam().reference;
    EXPECT_EQ(url->serialize(), GetParam().href);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Url, UrlResolution,
    ::testing::Values(Resolution{"/x", "https://user:pw@example.com/x"},
                      Resolution{"x", "https://user:pw@example.com/a/b/x"},
                      Resolution{"../x", "https://user:pw@example.com/a/x"},
                      Resolution{"../../../../x", "https://user:pw@example.com/x"},
                      Resolution{"./", "https://user:pw@example.com/a/b/"},
                      Resolution{"..", "https://user:pw@example.com/a/"},
                      Resolution{"//other/x", "https://other/x"},
                      Resolution{"\\\\other\\y", "https://other/y"},
                      Resolution{"?y", "https://user:pw@example.com/a/b/c?y"},
                      Resolution{"#g", "https://user:pw@example.com/a/b/c?q#g"},
                      Resolution{"", "https://user:pw@example.com/a/b/c?q"},
                      Resolution{" /spaced path ", "https://user:pw@example.com/spaced%20path"},
                      Resolution{"https:x", "https://user:pw@example.com/a/b/x"},
                      Resolution{"http:x", "http://x/"},
                      Resolution{"HTTP://Plain.example/", "http://plain.example/"},
                      Resolution{"ftp://files.example/f", "ftp://files.example/f"},
                      Resolution{"mailto:someone", "mailto:someone"},
                      Resolution{"https://other:99999/", ""}, Resolution{"//", ""},
                      Resolution{"http://[::1", ""}),
    // Stable names: the default would print the cases' raw bytes.
    [](const ::testing::TestParamInfo<Resolution>& info) {
      return "case" + std::to_string(info.index);
    });

TEST(UrlResolution, OpaqueBaseTakesOnlyFragments) {
  const auto base = parse_url("mailto:a");
  ASSERT_TRUE(base);
  EXPECT_FALSE(resolve_url(*base, "x").has_value());
  const auto url = resolve_url(*base, "#f");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->serialize(), "mailto:a#f");
}

TEST(UrlResolution, ResolvedUrlServesAsBaseAgain) {
  // A redirect chain resolves each Location against the previous hop.
  auto url = parse_url("http://h/one/two");
  ASSERT_TRUE(url);
  for (std::string_view hop : {"three/", "../four?x", "//k:81/five", "six"}) {
    url = resolve_url(*url, hop);
    ASSERT_TRUE(url) << hop;
  }
  EXPECT_EQ(url->serialize(), "http://k:81/six");
}

}  // namespace
}  // namespace quorrel
