#include "net/proxy.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>

namespace quorrel {
namespace {

// An entry as one line: "scheme://user:password@host:port", "-" for none.
std::string entry_text(const std::optional<ProxyEntry>& e) {
  if (!e) return "-";
  std::string s = e->scheme + "://";
  if (e->credentials) s += e->credentials->username + ":" + e->credentials->password + "@";
  return s + e->host + ":" + std::to_string(e->port);
}

using Environment = std::map<std::string, std::string, std::less<>>;

EnvLookup lookup_in(const Environment& env) {
  return [&env](std::string_view name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

RegistryValue dword(std::uint32_t v) {
  return {RegistryValueType::Dword,
          {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)}};
}

RegistryValue utf16(RegistryValueType type, std::u16string_view units) {
  RegistryValue value{type, {}};
  for (char16_t u : units) {
    value.data.push_back(std::uint8_t(u & 0xff));
    value.data.push_back(std::uint8_t(u >> 8));
  }
  return value;
}

// A registry that proxies everything through one address, and remembers
// whether it was asked.
struct FakeRegistry {
  InternetSettingsValues values{dword(1),
                                utf16(RegistryValueType::String, u"registry.example:8888")};
  bool asked = false;
  InternetSettingsLookup lookup() {
    return [this] {
      asked = true;
      return values;
    };
  }
};

struct EnvironmentCase {
  const char* name;
  Environment env;
  const char* http;
  const char* https;
};

void PrintTo(const EnvironmentCase& c, std::ostream* os) {
  *os << c.name;
}

class ProxyEnvironmentTable : public ::testing::TestWithParam<EnvironmentCase> {};

TEST_P(ProxyEnvironmentTable, GivesTheEntriesAndLeavesTheRegistryAlone) {
  FakeRegistry registry;
  const ProxySettings s = read_system_proxies_with(lookup_in(GetParam().env), registry.lookup());
  EXPECT_EQ(entry_text(s.map.http), GetParam().http);
  EXPECT_EQ(entry_text(s.map.https), GetParam().https);
  EXPECT_FALSE(registry.asked);
}

INSTANTIATE_TEST_SUITE_P(
    , ProxyEnvironmentTable,
    ::testing::Values(
        EnvironmentCase{"HttpProxyForHttpOnly",
                        {{"HTTP_PROXY", "a.example:3128"}},
                        "http://a.example:3128",
                        "-"},
        EnvironmentCase{"AllProxyWinsOverHttpProxy",
                        {{"HTTP_PROXY", "a.example:1"}, {"ALL_PROXY", "all.example:2"}},
                        "http://all.example:2",
                        "http://all.example:2"},
        EnvironmentCase{"AllProxyWinsOverHttpsProxy",
                        {{"HTTPS_PROXY", "s.example:1"}, {"all_proxy", "all.example:2"}},
                        "http://all.example:2",
                        "http://all.example:2"},
        EnvironmentCase{"RequestMethodSilencesBothHttpVariables",
                        {{"REQUEST_METHOD", "GET"},
                         {"HTTP_PROXY", "a.example:1"},
                         {"http_proxy", "b.example:1"},
                         {"HTTPS_PROXY", "s.example:2"}},
                        "-",
                        "http://s.example:2"},
        EnvironmentCase{"RequestMethodEvenEmptyStillLetsAllProxyApply",
                        {{"REQUEST_METHOD", ""}, {"ALL_PROXY", "all.example:2"}},
                        "http://all.example:2",
                        "http://all.example:2"},
        EnvironmentCase{"UpperCaseBeforeLowerCase",
                        {{"HTTP_PROXY", "upper.example:1"},
                         {"http_proxy", "lower.example:1"},
                         {"HTTPS_PROXY", "upper.example:2"},
                         {"https_proxy", "lower.example:2"}},
                        "http://upper.example:1",
                        "http://upper.example:2"},
        EnvironmentCase{"LowerCaseWhenUpperCaseIsUnusable",
                        {{"HTTP_PROXY", "socks5://s.example:1080"},
                         {"http_proxy", "lower.example:1"},
                         {"HTTPS_PROXY", "   "},
                         {"https_proxy", "lower.example:2"}},
                        "http://lower.example:1",
                        "http://lower.example:2"},
        EnvironmentCase{"LowerCaseAllProxyWhenUpperCaseIsUnusable",
                        {{"HTTP_PROXY", "a.example:1"},
                         {"ALL_PROXY", "ftp://f.example"},
                         {"all_proxy", "all.example:2"}},
                        "http://all.example:2",
                        "http://all.example:2"},
        EnvironmentCase{"ValueTrimmedAndSchemeKept",
                        {{"HTTP_PROXY", " \thttp://a.example:1/ignored/path\n"},
                         {"HTTPS_PROXY", "https://secure.example"}},
                        "http://a.example:1",
                        "https://secure.example:443"},
        EnvironmentCase{"BareHostGetsHttpAndItsDefaultPort",
                        {{"HTTP_PROXY", "proxy"}, {"HTTPS_PROXY", "127.0.0.1:3128"}},
                        "http://proxy:80",
                        "http://127.0.0.1:3128"},
        EnvironmentCase{"HostAndPortIsNotReadAsAScheme",
                        {{"HTTP_PROXY", "localhost:3128"}, {"HTTPS_PROXY", "[::1]:3128"}},
                        "http://localhost:3128",
                        "http://[::1]:3128"},
        EnvironmentCase{
            "CredentialsAreDecoded",
            {{"HTTP_PROXY", "http://user:p%40ss@a.example:1"}, {"HTTPS_PROXY", "name@b.example:2"}},
            "http://user:p@ss@a.example:1",
            "http://name:@b.example:2"}));

TEST(ProxyEnvironment, UnusableValuesAreSkippedAndTheRegistryDecides) {
  for (const char* bad : {"", "  ", "ftp://f.example:21", "socks5://s.example:1080", "http://",
                          "a.example:99999", "http://bad host:1", "mailto:x"}) {
    FakeRegistry registry;
    const Environment env{{"HTTP_PROXY", bad}, {"HTTPS_PROXY", bad}, {"ALL_PROXY", bad}};
    const ProxySettings s = read_system_proxies_with(lookup_in(env), registry.lookup());
    EXPECT_TRUE(registry.asked) << bad;
    EXPECT_EQ(entry_text(s.map.http), "http://registry.example:8888") << bad;
  }
}

TEST(ProxyEnvironment, NoProxyAloneDoesNotKeepTheRegistryAway) {
  FakeRegistry registry;
  const Environment env{{"NO_PROXY", "intranet.example"}};
  const ProxySettings s = read_system_proxies_with(lookup_in(env), registry.lookup());
  EXPECT_TRUE(registry.asked);
  EXPECT_EQ(entry_text(s.map.https), "http://registry.example:8888");
  EXPECT_TRUE(s.exclusions.excludes("intranet.example"));
}

TEST(ProxyEnvironment, NothingAnywhereMeansDirect) {
  FakeRegistry registry;
  registry.values = {};
  const Environment env;
  const ProxySettings s = read_system_proxies_with(lookup_in(env), registry.lookup());
  EXPECT_TRUE(s.map.empty());
  EXPECT_EQ(s.proxy_for(*parse_url("https://example.com/")), nullptr);
}

TEST(ProxyCredentials, BecomeABasicAuthorization) {
  EXPECT_EQ(parse_proxy_url("http://Aladdin:open%20sesame@p.example")->authorization(),
            "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  EXPECT_EQ(parse_proxy_url("http://ab:c@p.example")->authorization(), "Basic YWI6Yw==");
  EXPECT_EQ(parse_proxy_url("http://abc:@p.example")->authorization(), "Basic YWJjOg==");
  // A password without a user name is no credential.
  EXPECT_EQ(parse_proxy_url("http://:secret@p.example")->authorization(), std::nullopt);
  EXPECT_EQ(parse_proxy_url("http://p.example")->authorization(), std::nullopt);
}

// ---- Internet Settings ----

struct SettingsCase {
  const char* name;
  InternetSettingsValues values;
  std::optional<std::string> server;
};

void PrintTo(const SettingsCase& c, std::ostream* os) {
  *os << c.name;
}

class ProxyInternetSettings : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(ProxyInternetSettings, ProxyServerTextOnlyWhenEnabled) {
  EXPECT_EQ(enabled_proxy_server(GetParam().values), GetParam().server);
}

const RegistryValue SERVER = utf16(RegistryValueType::String, std::u16string(u"p.example:1\0", 12));

INSTANTIATE_TEST_SUITE_P(
    , ProxyInternetSettings,
    ::testing::Values(
        SettingsCase{"EnabledPlainString", {dword(1), SERVER}, "p.example:1"},
        SettingsCase{"EnableZero", {dword(0), SERVER}, std::nullopt},
        SettingsCase{"EnableTwo", {dword(2), SERVER}, std::nullopt},
        SettingsCase{"EnableMissing", {std::nullopt, SERVER}, std::nullopt},
        SettingsCase{
            "EnableAsString", {utf16(RegistryValueType::String, u"1"), SERVER}, std::nullopt},
        SettingsCase{"EnableAsEightBytes",
                     {RegistryValue{RegistryValueType::Dword, {1, 0, 0, 0, 0, 0, 0, 0}}, SERVER},
                     std::nullopt},
        SettingsCase{"EnableOtherType",
                     {RegistryValue{RegistryValueType::Other, {1, 0, 0, 0}}, SERVER},
                     std::nullopt},
        SettingsCase{"ServerMissing", {dword(1), std::nullopt}, std::nullopt},
        SettingsCase{"ServerBinary",
                     {dword(1), RegistryValue{RegistryValueType::Other, SERVER.data}},
                     std::nullopt},
        SettingsCase{"ServerExpandStringIsNotExpanded",
                     {dword(1), utf16(RegistryValueType::ExpandString, u"%HOST%:1")},
                     "%HOST%:1"},
        SettingsCase{
            "ServerMultiStringJoinedByLineFeeds",
            {dword(1), utf16(RegistryValueType::MultiString, std::u16string(u"a:1\0b:2\0\0", 10))},
            "a:1\nb:2"},
        SettingsCase{"ServerEveryTrailingNulDropped",
                     {dword(1), utf16(RegistryValueType::String, std::u16string(u"a:1\0\0\0", 6))},
                     "a:1"},
        SettingsCase{"ServerInvalidUnitReplaced",
                     {dword(1), utf16(RegistryValueType::String, u"a\xd800:1")},
                     "a\xef\xbf\xbd:1"},
        SettingsCase{"ServerNonAscii",
                     {dword(1), utf16(RegistryValueType::String, u"pr\u00f6xy")},
                     "pr\xc3\xb6xy"},
        SettingsCase{"ServerEmpty", {dword(1), utf16(RegistryValueType::String, u"")}, ""}));

struct ServerCase {
  const char* text;
  const char* http;
  const char* https;
};

TEST(ProxyServerSetting, ParsesEachForm) {
  const ServerCase cases[] = {
      {"a.example:1", "http://a.example:1", "http://a.example:1"},
      {"http://a.example:1", "http://a.example:1", "-"},
      {"https://a.example:1", "-", "https://a.example:1"},
      {"HTTP://a.example:1", "http://a.example:1", "-"},
      {"socks://a.example:1", "-", "-"},
      {"", "-", "-"},
      {"http=a.example:1;https=b.example:2", "http://a.example:1", "http://b.example:2"},
      {"http=a.example:1;https=b.example:2;", "-", "-"},
      {"http=a.example:1;;https=b.example:2", "-", "-"},
      {"http=a.example:1;https=b=2", "-", "-"},
      {"https=b.example:2;http", "-", "-"},
      {"https=https://b.example", "-", "https://b.example:443"},
      {"ftp=f.example:21;socks=s.example:1080;https=b.example:2", "-", "http://b.example:2"},
      {"http=a.example:1;http=c.example:3", "http://c.example:3", "-"},
      {"http=;https=b.example:2", "-", "http://b.example:2"},
      {"=a.example:1", "-", "-"},
      {"http=user:pw@a.example:1", "http://user:pw@a.example:1", "-"},
  };
  for (const auto& c : cases) {
    const ProxyMap map = parse_proxy_server_setting(c.text);
    EXPECT_EQ(entry_text(map.http), c.http) << c.text;
    EXPECT_EQ(entry_text(map.https), c.https) << c.text;
  }
}

TEST(ProxyServerSetting, UsedOnlyWhenTheEnvironmentGaveNothing) {
  FakeRegistry registry;
  registry.values.proxy_server =
      utf16(RegistryValueType::String, u"http=a.example:1;https=b.example:2");
  const Environment empty;
  ProxySettings s = read_system_proxies_with(lookup_in(empty), registry.lookup());
  EXPECT_EQ(entry_text(s.map.http), "http://a.example:1");
  EXPECT_EQ(entry_text(s.map.https), "http://b.example:2");

  registry.values.proxy_enable = dword(0);
  s = read_system_proxies_with(lookup_in(empty), registry.lookup());
  EXPECT_TRUE(s.map.empty());
}

// ---- exclusions ----

struct ExclusionCase {
  const char* list;
  const char* host;
  bool excluded;
};

TEST(ProxyExclusions, MatchNamesAndAddresses) {
  const ExclusionCase cases[] = {
      {"*", "example.com", true},
      {"*", "[::1]", true},
      {"a.example, *", "b.example", true},
      {"", "example.com", false},
      {" , ,", "example.com", false},
      // a leading dot: the domain and all its subdomains
      {".example.com", "example.com", true},
      {".example.com", "www.example.com", true},
      {".example.com", "a.b.example.com", true},
      {".example.com", "badexample.com", false},
      // no dot: the same, but not a longer name ending in the same letters
      {"example.com", "example.com", true},
      {"example.com", "www.example.com", true},
      {"example.com", "notexample.com", false},
      {"example.com", "example.com.evil", false},
      {"Example.COM", "example.com", true},
      {" a.example ,  b.example ", "b.example", true},
      // IP addresses and networks match destinations given by address
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "127.0.0.2", false},
      {"10.0.0.0/8", "10.200.3.4", true},
      {"10.0.0.0/8", "11.0.0.1", false},
      {"192.168.1.0/25", "192.168.1.127", true},
      {"192.168.1.0/25", "192.168.1.128", false},
      {"0.0.0.0/0", "8.8.8.8", true},
      {"0.0.0.0/0", "[::1]", false},
      {"::1", "[::1]", true},
      {"::1", "127.0.0.1", false},
      {"2001:db8::/32", "[2001:db8:0:1::5]", true},
      {"2001:db8::/32", "[2001:db9::5]", false},
      {"fe80::/10", "[febf::1]", true},
      {"fe80::/10", "[fec0::1]", false},
      {"::ffff:10.0.0.1", "[::ffff:a00:1]", true},
      // names are never looked up to meet IP entries, and domain entries
      // never match addresses
      {"127.0.0.1", "localhost", false},
      {"localhost", "127.0.0.1", false},
      {"0.1", "127.0.0.1", false},
      // not addresses, hence domain entries that match no address
      {"10.0.0.0/33", "10.0.0.1", false},
      {"10.0.0.1/x", "10.0.0.1", false},
      {"10.0.1", "10.0.0.1", false},
      {"1:2:3:4:5:6:7:8:9", "[1:2:3:4:5:6:7:8]", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExclusionList::parse(c.list).excludes(c.host), c.excluded)
        << "\"" << c.list << "\" / " << c.host;
  }
}

TEST(ProxyExclusions, NoProxyBeforeLowerCaseAndPerConnectionChoice) {
  FakeRegistry registry;
  const Environment env{
      {"HTTPS_PROXY", "p.example:3128"}, {"NO_PROXY", ".intranet.example"}, {"no_proxy", "*"}};
  const ProxySettings s = read_system_proxies_with(lookup_in(env), registry.lookup());
  const ProxyEntry* p = s.proxy_for(*parse_url("https://example.com/x"));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(entry_text(*p), "http://p.example:3128");
  EXPECT_EQ(s.proxy_for(*parse_url("https://www.intranet.example/")), nullptr);
  // no entry for http destinations
  EXPECT_EQ(s.proxy_for(*parse_url("http://example.com/")), nullptr);

  // NO_PROXY set but empty still hides no_proxy.
  const Environment empty_upper{
      {"ALL_PROXY", "p.example:3128"}, {"NO_PROXY", ""}, {"no_proxy", "*"}};
  const ProxySettings t = read_system_proxies_with(lookup_in(empty_upper), registry.lookup());
  EXPECT_NE(t.proxy_for(*parse_url("http://example.com/")), nullptr);

  const Environment lower_only{{"ALL_PROXY", "p.example:3128"}, {"no_proxy", "*"}};
  const ProxySettings u = read_system_proxies_with(lookup_in(lower_only), registry.lookup());
  EXPECT_EQ(u.proxy_for(*parse_url("http://example.com/")), nullptr);
  EXPECT_EQ(u.proxy_for(*parse_url("https://127.0.0.1/")), nullptr);
}

}  // namespace
}  // namespace quorrel
