// The HTTP client through proxies on loopback: tinyproxy (a real proxy that
// answers in HTTP/1.0, with and without BasicAuth) tunnels to nginx over
// HTTP/2 and HTTP/1.1 and forwards plain http; the Node fault proxy scripts
// what tinyproxy will not do (bad tunnel replies, TLS to the proxy itself)
// and records the request heads it receives.

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <random>
#include <sstream>

#include "errors/http_failure.h"
#include "errors/io_failure.h"
#include "net/http_client.h"
#include "net/proxy.h"
#include "support/peers.h"
#include "support/proxy_peers.h"

namespace quorrel {
namespace {

using test::ChildProcess;
using test::TempDir;

// 1048576 + 321 = 1048897 bytes, an odd count, so the body cannot split evenly into buffers of an
// even size and a transfer that drops its short tail shows up.
constexpr std::size_t FILE_SIZE = 1024 * 1024 + 321;
// Pasted unescaped into proxy URLs, so it must stay free of characters such as ':', '@' or '%'.
// Tests also search failure texts for it, so it should not be a word those texts could contain.
constexpr const char* PASSWORD = "s3cret-pw";

// The three servers share one root and differ only in how they are spoken to: HTTP/2 over TLS,
// HTTP/1.1 over TLS and plain http. The log format puts the protocol before the request URI, which
// gives lines such as "HTTP/2.0 /file.bin?x" for the tests to search. The directory is written
// unquoted, so its path must hold no spaces or semicolons.
std::string nginx_config(const std::filesystem::path& dir, std::uint16_t h2_port,
                         std::uint16_t h1_port, std::uint16_t plain_port) {
  const std::string d = dir.string();
  std::ostringstream conf;
  conf << "pid " << d << "/nginx.pid;\n"
       << "events {}\n"
       << "http {\n"
       << "  log_format peer '$server_protocol $request_uri';\n"
       << "  access_log " << d << "/access.log peer;\n"
       << "  client_body_temp_path " << d << "; proxy_temp_path " << d << "; fastcgi_temp_path "
       << d << "; uwsgi_temp_path " << d << "; scgi_temp_path " << d << ";\n"
       << "  types { application/octet-stream bin; }\n"
       << "  root " << d << "/www;\n"
       << "  ssl_certificate " << d << "/certs/server.pem;\n"
       << "  ssl_certificate_key " << d << "/certs/server.key;\n"
       << "  server { listen 127.0.0.1:" << h2_port << " ssl http2; }\n"
       << "  server { listen 127.0.0.1:" << h1_port << " ssl; }\n"
       << "  server { listen 127.0.0.1:" << plain_port << "; }\n"
       << "}\n";
  return conf.str();
}

// Started once for the whole suite.
struct Peers {
  // Declared first so that it is destroyed last: the ChildProcess members below, whose files live
  // in this directory, go before it does.
  TempDir dir;
  std::string ca_pem, file;
  std::uint16_t nginx_h2 = 0, nginx_h1 = 0, nginx_plain = 0;
  std::uint16_t tinyproxy = 0, tinyproxy_auth = 0, fault = 0, fault_tls = 0;
  ChildProcess nginx, tiny, tiny_auth, fault_proxy, fault_proxy_tls;
  // Becomes true only at the end of the constructor; an early return or a port that never opens
  // leaves it false, and SetUp then fails each test.
  bool ok = false;

  Peers() {
    const auto d = dir.path();
    if (!test::make_test_certificates(d / "certs")) return;
    ca_pem = test::read_file(d / "certs" / "ca.pem");
    std::filesystem::create_directories(d / "www");
    // A fixed seed gives the same bytes on every run. Each byte is the low eight bits of one draw,
    // so the content is binary and includes zeros and line feeds.
    std::mt19937_64 rng(7);
    file.resize(FILE_SIZE);
    for (char& c : file) c = static_cast<char>(rng());
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // nginx starts. The same holds for nginx.conf below.
    std::ofstream(d / "www" / "file.bin", std::ios::binary) << file;

    // The ports are chosen before anything is written or started, because the configuration and
    // the start calls below contain them.
    for (auto* port :
         {&nginx_h2, &nginx_h1, &nginx_plain, &tinyproxy, &tinyproxy_auth, &fault, &fault_tls})
      *port = test::free_port();
    std::ofstream(d / "nginx.conf") << nginx_config(d, nginx_h2, nginx_h1, nginx_plain);
    // "daemon off" keeps nginx in the foreground, so the process held here is the server itself
    // and not a parent that exits at once.
    nginx = ChildProcess({"nginx", "-p", d.string(), "-c", (d / "nginx.conf").string(), "-g",
                          "daemon off; error_log stderr;"},
                         d / "nginx.out");
    tiny = test::start_tinyproxy(d, tinyproxy);
    // The credentials take the form "user password" with a space here, while the proxy URLs in the
    // tests use "user:password@".
    tiny_auth = test::start_tinyproxy(d, tinyproxy_auth, std::string("user ") + PASSWORD);
    fault_proxy = test::start_fault_proxy(fault, d / "fault.log");
    fault_proxy_tls = test::start_fault_proxy(
        fault_tls, d / "fault-tls.log", d / "certs" / "server.pem", d / "certs" / "server.key");
    // The chain stops at the first port that does not open, so later peers are not waited for once
    // one has failed.
    ok = nginx.wait_for_port(nginx_h2) && nginx.wait_for_port(nginx_h1) &&
         nginx.wait_for_port(nginx_plain) && tiny.wait_for_port(tinyproxy) &&
         tiny_auth.wait_for_port(tinyproxy_auth) && fault_proxy.wait_for_port(fault) &&
         fault_proxy_tls.wait_for_port(fault_tls);
  }

  // Read afresh on each call. The log collects the requests of the whole suite, so tests put a
  // distinct query in the URL to find their own line.
  std::string access_log() const { return test::read_file(dir.path() / "access.log"); }
  std::string fault_log() const { return test::read_file(dir.path() / "fault.log"); }
  std::string fault_tls_log() const { return test::read_file(dir.path() / "fault-tls.log"); }
  std::string tinyproxy_log(std::uint16_t port) const {
    return test::read_file(dir.path() / ("tinyproxy-" + std::to_string(port) + ".log"));
  }
};

// Shared by all tests of the suite and valid only between SetUpTestSuite and TearDownTestSuite.
Peers* peers = nullptr;

class ProxyTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    if (peers == nullptr) peers = new Peers();
  }
  static void TearDownTestSuite() {
    delete peers;
    // Reset so that a repeated run of the suite in the same process builds new peers instead of
    // using the deleted ones.
    peers = nullptr;
  }

 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so tests can use the ports
  // without checking them.
  void SetUp() override { ASSERT_TRUE(peers->ok) << "test peers did not start"; }

  // A client whose every destination goes through `proxy_url` (the way
  // ALL_PROXY would set it), except those on `no_proxy`.
  static std::unique_ptr<HttpClient> client(
      const std::string& proxy_url, std::string_view no_proxy = "",
      std::chrono::milliseconds connect_limit = CONNECT_TIME_LIMIT) {
    ClientProfile p;
    // The servers' certificates come from the test's own authority, which the client would not
    // otherwise trust.
    p.extra_trust_anchors_pem = peers->ca_pem;
    p.connect_time_limit = connect_limit;
    p.proxies.map.http = parse_proxy_url(proxy_url);
    p.proxies.map.https = p.proxies.map.http;
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function must return
    // one.
    EXPECT_TRUE(p.proxies.map.http) << proxy_url;
    p.proxies.exclusions = ExclusionList::parse(no_proxy);
    auto built = build_http_client_with(std::move(p));
    if (!built) ADD_FAILURE() << render_http_failure(built.error());
    // Null when the client could not be built, so every caller checks the result before using it.
    return built ? std::move(*built) : nullptr;
  }

  static std::string proxy(std::uint16_t port, std::string_view credentials = "",
                           std::string_view scheme = "http") {
    return std::string(scheme) + "://" + std::string(credentials) +
           "127.0.0.1:" + std::to_string(port);
  }

  // A success also becomes text, such as "status 200", so a test that expects a failure prints
  // what it got instead.
  static std::string failure_text(const std::expected<ResponseHead, HttpFailure>& r) {
    return r ? "status " + std::to_string(r->status) : render_http_failure(r.error());
  }

  static std::string connect_failure(const std::string& url, const std::string& cause) {
    return "error sending request for url (" + url + "): error trying to connect: " + cause;
  }

  // Fetches `url` and expects the body to be `expected`.
  static void expect_body(HttpClient& c, const std::string& url, const std::string& expected) {
    // The body is read from the same client after the head. An ASSERT here leaves only this
    // helper; the calling test goes on with its next line.
    auto head = c.send(url);
    ASSERT_TRUE(head) << failure_text(head);
    EXPECT_EQ(head->status, 200);
    ByteBuffer body;
    auto read = c.read_body(body);
    ASSERT_TRUE(read) << render_http_failure(read.error());
    // Compared as a bool so that a mismatch does not print a megabyte of binary data; the URL and
    // the received size are printed instead.
    EXPECT_TRUE(std::string(reinterpret_cast<const char*>(body.data()), body.size()) == expected)
        << url << ": " << body.size() << " bytes";
  }
};

TEST_F(ProxyTest, TinyproxyTunnelCarriesHttp2AndHttp1) {
  auto c = client(proxy(peers->tinyproxy));
  ASSERT_TRUE(c);
  const std::pair<std::uint16_t, const char*> cases[] = {{peers->nginx_h2, "HTTP/2.0"},
                                                         {peers->nginx_h1, "HTTP/1.1"}};
  for (const auto& [port, protocol] : cases) {
    // The port in the query keeps the two cases apart in the access log, so the HTTP/1.1 line
    // cannot satisfy the HTTP/2 check.
    const std::string path = "/file.bin?through-tinyproxy-" + std::to_string(port);
    expect_body(*c, "https://localhost:" + std::to_string(port) + path, peers->file);
    // nginx's log proves which protocol reached it, and tinyproxy's log proves that the request
    // went through the tunnel.
    EXPECT_NE(peers->access_log().find(std::string(protocol) + " " + path), std::string::npos);
    EXPECT_NE(peers->tinyproxy_log(peers->tinyproxy).find("localhost:" + std::to_string(port)),
              std::string::npos);
  }
}

TEST_F(ProxyTest, TinyproxyForwardsPlainHttp) {
  auto c = client(proxy(peers->tinyproxy));
  ASSERT_TRUE(c);
  const std::string path = "/file.bin?forwarded";
  expect_body(*c, "http://127.0.0.1:" + std::to_string(peers->nginx_plain) + path, peers->file);
  EXPECT_NE(peers->access_log().find("HTTP/1.1 " + path), std::string::npos);
}

TEST_F(ProxyTest, TinyproxyBasicAuthNeedsTheCredentials) {
  const std::string https = "https://127.0.0.1:" + std::to_string(peers->nginx_h2) + "/file.bin";
  const std::string http = "http://127.0.0.1:" + std::to_string(peers->nginx_plain) + "/file.bin";
  {
    // tinyproxy asks for credentials with an HTTP/1.0 407.
    auto c = client(proxy(peers->tinyproxy_auth));
    ASSERT_TRUE(c);
    EXPECT_EQ(failure_text(c->send(https)),
              connect_failure(https, "proxy authentication required"));
  }
  {
    auto c = client(proxy(peers->tinyproxy_auth, std::string("user:") + PASSWORD + "@"));
    ASSERT_TRUE(c);
    // The https fetch sends the credentials with CONNECT and the http fetch sends them with the
    // forwarded request, so both paths are covered.
    expect_body(*c, https, peers->file);
    expect_body(*c, http, peers->file);
  }
  {
    // A wrong password: tinyproxy answers 401, which is no tunnel.
    auto c = client(proxy(peers->tinyproxy_auth, "user:wrong@"));
    ASSERT_TRUE(c);
    EXPECT_EQ(failure_text(c->send(https)), connect_failure(https, "unsuccessful tunnel"));
  }
}

TEST_F(ProxyTest, TunnelRequestAndForwardedRequestAreWrittenExactly) {
  // The user name and password hold the URL's own separators in escaped form: "us%3Aer" stands for
  // "us:er" and "pa%40ss" for "pa@ss". They must be decoded before the base64 step.
  auto c = client(proxy(peers->fault, "us%3Aer:pa%40ss@"));
  ASSERT_TRUE(c);
  const std::string https =
      "https://localhost:" + std::to_string(peers->nginx_h1) + "/file.bin?exact";
  expect_body(*c, https, peers->file);
  // base64("us:er:pa@ss")
  const std::string authorization = "Proxy-Authorization: Basic dXM6ZXI6cGFAc3M=\r\n";
  const std::string target = "localhost:" + std::to_string(peers->nginx_h1);
  // The match runs from the request line to the blank line, so an extra, missing or reordered
  // header fails it.
  EXPECT_NE(peers->fault_log().find("CONNECT " + target + " HTTP/1.1\r\nHost: " + target +
                                    "\r\nUser-Agent: quorrelclient-bootstrap\r\n" + authorization +
                                    "\r\n"),
            std::string::npos)
      << peers->fault_log();

  // The fault proxy answers this itself with the URL it was asked for, so example.test need not
  // exist. The fragment must not be sent.
  const std::string http = "http://example.test:8080/a/b?c=d#fragment";
  expect_body(*c, http, "forwarded GET http://example.test:8080/a/b?c=d");
  const std::string log = peers->fault_log();
  EXPECT_NE(
      log.find("GET http://example.test:8080/a/b?c=d HTTP/1.1\r\nHost: example.test:8080\r\n"),
      std::string::npos)
      << log;
  // The lower-case name belongs to the forwarded request; the CONNECT head above spells it
  // "Proxy-Authorization" and cannot satisfy this search.
  EXPECT_NE(log.find("proxy-authorization: Basic dXM6ZXI6cGFAc3M=\r\n"), std::string::npos);

  // Without credentials, no authorization header at all.
  auto plain = client(proxy(peers->fault));
  ASSERT_TRUE(plain);
  // The log already holds the authorization headers of the first client, so only what is added
  // after this point is searched. Leaving out the first letter matches both spellings of the name.
  const std::string before = peers->fault_log();
  expect_body(*plain, "http://other.test/x", "forwarded GET http://other.test/x");
  EXPECT_EQ(peers->fault_log().substr(before.size()).find("uthorization"), std::string::npos);
}

TEST_F(ProxyTest, BadTunnelRepliesGiveTheTunnelTexts) {
  // One client runs through all the cases, so a failed tunnel must not spoil the next request. The
  // shorter limit keeps the silent.test case to about 1.5 seconds.
  auto c = client(proxy(peers->fault, std::string("user:") + PASSWORD + "@"),
                  /*no_proxy=*/"", std::chrono::milliseconds(1500));
  ASSERT_TRUE(c);
  const std::pair<const char*, const char*> cases[] = {
      {"refused.test", "unsuccessful tunnel"},
      {"auth11.test", "proxy authentication required"},
      {"auth10.test", "proxy authentication required"},
      {"long.test", "proxy headers too long for tunnel"},
      {"eof.test", "unexpected eof while tunneling"},
      {"extra.test", "unsuccessful tunnel"},
      // Another answer fails at once, before its head ends (if ever), while
      // the first bytes of a 200 are waited on.
      {"deny-open.test", "unsuccessful tunnel"},
      {"banner.test", "unsuccessful tunnel"},
      {"slow200.test", "unexpected eof while tunneling"},
      // CONNECT_TIME_LIMIT covers the tunnel
      {"silent.test", "operation timed out"},
  };
  for (const auto& [host, cause] : cases) {
    const std::string u = "https://" + std::string(host) + "/QuorrelClient-Setup.exe";
    const std::string text = failure_text(c->send(u));
    EXPECT_EQ(text, connect_failure(u, cause));
    // Checked apart from the exact text, so that a changed message that leaks the password is
    // reported as such.
    EXPECT_EQ(text.find(PASSWORD), std::string::npos);
  }
}

// A proxy that ends its reply's lines with a bare LF has answered: the
// tunnel opens at once instead of waiting out the connect time limit.
TEST_F(ProxyTest, TunnelReplyWithBareLineFeedsOpensTheTunnel) {
  // The destination must be the real nginx here, so the user name, not the host as in the cases
  // above, marks the wanted reply. Waiting out the limit would make the fetch fail.
  auto c =
      client(proxy(peers->fault, "bare-lf:x@"), /*no_proxy=*/"", std::chrono::milliseconds(1500));
  ASSERT_TRUE(c);
  expect_body(*c, "https://localhost:" + std::to_string(peers->nginx_h1) + "/file.bin",
              peers->file);
}

TEST_F(ProxyTest, UnreachableProxyGivesTheConnectingTexts) {
  const std::string u = "https://127.0.0.1:" + std::to_string(peers->nginx_h2) + "/file.bin";
  // Nothing listens on a freshly picked port, so the connection is refused.
  auto refused = client(proxy(test::free_port(), std::string("user:") + PASSWORD + "@"));
  ASSERT_TRUE(refused);
  const std::string text = failure_text(refused->send(u));
  // The system's part of the text is rendered from ECONNREFUSED, so the test does not depend on
  // the platform's wording.
  EXPECT_EQ(text,
            connect_failure(u, "tcp connect error: " +
                                   render_io_failure(IoFailure::from_system_code(ECONNREFUSED))));
  EXPECT_EQ(text.find(PASSWORD), std::string::npos);

  auto unknown = client("http://proxy.invalid:3128");
  ASSERT_TRUE(unknown);
  // rfind with position 0 tests for a prefix: the words after "dns error: " come from the resolver
  // and vary. The .invalid domain is reserved and never resolves.
  EXPECT_EQ(failure_text(unknown->send(u)).rfind(connect_failure(u, "dns error: "), 0), 0u);
}

TEST_F(ProxyTest, ExcludedDestinationsGoDirect) {
  const std::string port = std::to_string(peers->nginx_h2);
  for (const char* no_proxy : {"127.0.0.1", "127.0.0.0/8", "*", ".example, localhost"}) {
    // The proxy port has no listener, so a fetch that succeeds can only have gone direct.
    auto c = client(proxy(test::free_port()), no_proxy);
    ASSERT_TRUE(c);
    // The last list names localhost, so its URL does too; the other three are tried with the
    // address 127.0.0.1.
    const std::string host = std::string_view(no_proxy).find("localhost") != std::string_view::npos
                                 ? "localhost"
                                 : "127.0.0.1";
    expect_body(*c, "https://" + host + ":" + port + "/file.bin", peers->file);
  }
  // A name is not looked up to meet an address entry: through the
  // (unreachable) proxy.
  auto c = client(proxy(test::free_port()), "127.0.0.1");
  ASSERT_TRUE(c);
  // The "tcp connect" failure comes from dialling the dead proxy; a direct connection would have
  // reached nginx.
  EXPECT_NE(failure_text(c->send("https://localhost:" + port + "/file.bin")).find("tcp connect"),
            std::string::npos);
}

TEST_F(ProxyTest, HttpsProxyCarriesTlsInsideTls) {
  // The proxy presents the same server certificate as nginx, so the one trust anchor covers both
  // the outer and the inner TLS session.
  auto c = client(proxy(peers->fault_tls, "", "https"));
  ASSERT_TRUE(c);
  const std::string path = "/file.bin?inside-tls-proxy";
  expect_body(*c, "https://localhost:" + std::to_string(peers->nginx_h2) + path, peers->file);
  EXPECT_NE(peers->access_log().find("HTTP/2.0 " + path), std::string::npos);
  // Plain http to an https proxy is still forwarded, not tunnelled: only the hop to the proxy is
  // encrypted, and the proxy answers with the full URL.
  expect_body(*c, "http://example.test/y", "forwarded GET http://example.test/y");
  EXPECT_NE(peers->fault_tls_log().find("CONNECT localhost:"), std::string::npos);
}

}  // namespace
}  // namespace quorrel
