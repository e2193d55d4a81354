// The HTTP client against real loopback peers: nginx for files, redirect
// chains, statuses and connection reuse; the Node.js fault server for what
// nginx cannot send (no Location, stalls, short bodies, status 499). Cases
// that apply to both protocols run once over HTTP/2 and once over HTTP/1.1;
// ALPN decides, by the port the request goes to.

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <sstream>

#include "errors/http_failure.h"
#include "errors/io_failure.h"
#include "net/http_client.h"
#include "support/peers.h"

namespace quorrel {
namespace {

using test::ChildProcess;
using test::TempDir;

constexpr std::size_t BIG_FILE_SIZE = 3 * 1024 * 1024 + 12345;

std::string nginx_config(const std::filesystem::path& dir, std::uint16_t h2_port,
                         std::uint16_t h1_port, std::uint16_t plain_port) {
  std::ostringstream locations;
  // Chains: /cN/0 .. /cN/(N-1) redirect (relative Locations), /cN/N answers.
  for (int n : {9, 10}) {
    for (int i = 0; i < n; ++i) {
      locations << "    location = /c" << n << "/" << i << " { return 302 /c" << n << "/" << i + 1
                << "; }\n";
    }
    locations << "    location = /c" << n << "/" << n << " { return 200 \"end of chain\"; }\n";
  }
  locations << "    location = /status/404 { return 404; }\n"
            << "    location = /status/503 { return 503; }\n"
            << "    location = /status/520 { return 520; }\n"
            << "    location = /to-http { return 302 http://127.0.0.1:" << plain_port
            << "/big.bin; }\n"
            << "    location = /to-ftp { return 301 ftp://127.0.0.1/big.bin; }\n";
  const std::string d = dir.string();
  std::ostringstream conf;
  conf << "pid " << d << "/nginx.pid;\n"
       << "events {}\n"
       << "http {\n"
       << "  log_format peer '$connection $server_protocol $request_uri';\n"
       << "  access_log " << d << "/access.log peer;\n"
       << "  client_body_temp_path " << d << "; proxy_temp_path " << d << "; fastcgi_temp_path "
       << d << "; uwsgi_temp_path " << d << "; scgi_temp_path " << d << ";\n"
       << "  types { application/octet-stream bin; }\n"
       << "  absolute_redirect off;\n"
       << "  root " << d << "/www;\n"
       << "  ssl_certificate " << d << "/certs/server.pem;\n"
       << "  ssl_certificate_key " << d << "/certs/server.key;\n"
       << "  server {\n    listen 127.0.0.1:" << h2_port << " ssl http2;\n"
       << locations.str() << "  }\n"
       << "  server {\n    listen 127.0.0.1:" << h1_port << " ssl;\n"
       << locations.str() << "  }\n"
       << "  server {\n    listen 127.0.0.1:" << plain_port << ";\n  }\n"
       << "}\n";
  return conf.str();
}

// The peers are started once for the whole suite.
struct Peers {
  TempDir dir;
  std::string ca_pem;
  std::string big_file;
  std::uint16_t nginx_h2 = 0, nginx_h1 = 0, nginx_plain = 0, node_h2 = 0, node_h1 = 0;
  ChildProcess nginx, node_both, node_http1;
  bool ok = false;

  Peers() {
    const auto d = dir.path();
    if (!test::make_test_certificates(d / "certs")) return;
    ca_pem = test::read_file(d / "certs" / "ca.pem");
    std::filesystem::create_directories(d / "www");
    std::mt19937_64 rng(20240611);
    big_file.resize(BIG_FILE_SIZE);
    for (char& c : big_file) c = static_cast<char>(rng());
    std::ofstream(d / "www" / "big.bin", std::ios::binary) << big_file;

    nginx_h2 = test::free_port();
    nginx_h1 = test::free_port();
    nginx_plain = test::free_port();
    node_h2 = test::free_port();
    node_h1 = test::free_port();
    std::ofstream(d / "nginx.conf") << nginx_config(d, nginx_h2, nginx_h1, nginx_plain);
    nginx = ChildProcess({"nginx", "-p", d.string(), "-c", (d / "nginx.conf").string(), "-g",
                          "daemon off; error_log stderr;"},
                         d / "nginx.out");
    const std::string script = (test::peers_source_dir() / "fault-server.js").string();
    const std::string cert = (d / "certs" / "server.pem").string();
    const std::string key = (d / "certs" / "server.key").string();
    node_both = ChildProcess({"node", script, std::to_string(node_h2), cert, key}, d / "node.out");
    node_http1 =
        ChildProcess({"node", script, std::to_string(node_h1), cert, key, "h1"}, d / "node1.out");
    ok = nginx.wait_for_port(nginx_h2) && nginx.wait_for_port(nginx_h1) &&
         nginx.wait_for_port(nginx_plain) && node_both.wait_for_port(node_h2) &&
         node_http1.wait_for_port(node_h1);
  }

  std::string access_log() const { return test::read_file(dir.path() / "access.log"); }
};

Peers* peers = nullptr;

class HttpClientTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    if (peers == nullptr) peers = new Peers();
  }
  static void TearDownTestSuite() {
    delete peers;
    peers = nullptr;
  }

 protected:
  void SetUp() override { ASSERT_TRUE(peers->ok) << "test peers did not start"; }

  static ClientProfile profile() {
    ClientProfile p;
    p.extra_trust_anchors_pem = peers->ca_pem;
    return p;
  }

  static std::unique_ptr<HttpClient> client(ClientProfile p = profile()) {
    auto built = build_http_client_with(std::move(p));
    if (!built) ADD_FAILURE() << render_http_failure(built.error());
    return built ? std::move(*built) : nullptr;
  }

  static std::string url(std::uint16_t port, std::string_view path,
                         std::string_view host = "127.0.0.1") {
    return "https://" + std::string(host) + ":" + std::to_string(port) + std::string(path);
  }

  static std::string text(const ByteBuffer& b) {
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
  }

  static std::string failure_text(const std::expected<ResponseHead, HttpFailure>& r) {
    return r ? "status " + std::to_string(r->status) : render_http_failure(r.error());
  }

  // The whole body of a GET of `u` that must succeed.
  static std::string body_of(HttpClient& c, const std::string& u) {
    auto head = c.send(u);
    if (!head) {
      ADD_FAILURE() << u << ": " << failure_text(head);
      return {};
    }
    ByteBuffer body;
    if (auto read = c.read_body(body); !read) {
      ADD_FAILURE() << u << ": " << render_http_failure(read.error());
      return {};
    }
    return text(body);
  }

  // nginx's connection number for each request URI it logged (the latest).
  static std::map<std::string, std::string> nginx_connections() {
    std::map<std::string, std::string> connection_of;
    std::istringstream log(peers->access_log());
    for (std::string line; std::getline(log, line);) {
      std::istringstream fields(line);
      std::string connection, protocol, uri;
      fields >> connection >> protocol >> uri;
      connection_of[uri] = connection;
    }
    return connection_of;
  }
};

// Over both protocols: the nginx port and the Node port of one protocol.
struct Protocol {
  const char* name;
  std::uint16_t Peers::*nginx;
  std::uint16_t Peers::*node;
  const char* log_protocol;
};

void PrintTo(const Protocol& protocol, std::ostream* os) { *os << protocol.name; }

class HttpClientBothProtocols : public HttpClientTest,
                                public ::testing::WithParamInterface<Protocol> {
 protected:
  std::uint16_t nginx_port() const { return peers->*GetParam().nginx; }
  std::uint16_t node_port() const { return peers->*GetParam().node; }
};

INSTANTIATE_TEST_SUITE_P(
    , HttpClientBothProtocols,
    ::testing::Values(Protocol{"http2", &Peers::nginx_h2, &Peers::node_h2, "HTTP/2.0"},
                      Protocol{"http1", &Peers::nginx_h1, &Peers::node_h1, "HTTP/1.1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(HttpClientBothProtocols, BodyArrivesByteForByteOverTheNegotiatedProtocol) {
  auto c = client();
  ASSERT_TRUE(c);
  const std::string u = url(nginx_port(), "/big.bin?n=" + std::string(GetParam().name));
  auto head = c->send(u);
  ASSERT_TRUE(head) << failure_text(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->final_url, u);
  EXPECT_EQ(head->content_type, "application/octet-stream");
  EXPECT_EQ(head->content_length, BIG_FILE_SIZE);
  ByteBuffer body;
  auto read = c->read_body(body);
  ASSERT_TRUE(read) << render_http_failure(read.error());
  ASSERT_EQ(body.size(), peers->big_file.size());
  EXPECT_TRUE(text(body) == peers->big_file);
  EXPECT_NE(peers->access_log().find(std::string(GetParam().log_protocol) +
                                     " /big.bin?n=" + GetParam().name),
            std::string::npos);
}

TEST_P(HttpClientBothProtocols, NineRedirectsAreFollowedAndTheTenthFails) {
  auto c = client();
  ASSERT_TRUE(c);
  auto nine = c->send(url(nginx_port(), "/c9/0"));
  ASSERT_TRUE(nine) << failure_text(nine);
  EXPECT_EQ(nine->status, 200);
  EXPECT_EQ(nine->final_url, url(nginx_port(), "/c9/9"));
  ByteBuffer body;
  ASSERT_TRUE(c->read_body(body));
  EXPECT_EQ(text(body), "end of chain");
  // Each redirect's small body had arrived with its head, so every hop went
  // over the first hop's connection.
  auto connection_of = nginx_connections();
  ASSERT_FALSE(connection_of["/c9/0"].empty());
  for (int i = 1; i <= 9; ++i)
    EXPECT_EQ(connection_of["/c9/" + std::to_string(i)], connection_of["/c9/0"]) << i;

  const std::string ten = url(nginx_port(), "/c10/0");
  EXPECT_EQ(failure_text(c->send(ten)),
            "error following redirect for url (" + ten + "): too many redirects");
}

TEST_P(HttpClientBothProtocols, RedirectsToPlainHttpOrAnotherSchemeAreRefused) {
  auto c = client();
  ASSERT_TRUE(c);
  for (const char* path : {"/to-http", "/to-ftp"}) {
    const std::string u = url(nginx_port(), path);
    EXPECT_EQ(failure_text(c->send(u)),
              "builder error for url (" + u + "): URL scheme is not allowed");
  }
}

TEST_P(HttpClientBothProtocols, ErrorStatusesAreReturnedAsHeads) {
  auto c = client();
  ASSERT_TRUE(c);
  const std::vector<std::pair<std::string, std::uint16_t>> cases = {
      {url(nginx_port(), "/status/404"), 404},
      {url(nginx_port(), "/status/503"), 503},
      {url(nginx_port(), "/status/520"), 520},
      {url(node_port(), "/status/499"), 499},
  };
  for (const auto& [u, status] : cases) {
    auto head = c->send(u);
    ASSERT_TRUE(head) << u << ": " << failure_text(head);
    EXPECT_EQ(head->status, status);
    EXPECT_EQ(head->final_url, u);
  }
}

TEST_P(HttpClientBothProtocols, TwoRequestsToOneOriginShareOneConnection) {
  auto c = client();
  ASSERT_TRUE(c);
  const std::string tag = std::string("reuse-") + GetParam().name;
  for (int i = 0; i < 2; ++i) {
    auto head = c->send(url(nginx_port(), "/big.bin?" + tag + std::to_string(i)));
    ASSERT_TRUE(head) << failure_text(head);
    ByteBuffer body;
    ASSERT_TRUE(c->read_body(body));
  }
  // A new request abandons an unread body; the next one still works.
  ASSERT_TRUE(c->send(url(nginx_port(), "/big.bin?" + tag + "-unread")));
  auto after = c->send(url(nginx_port(), "/c9/9"));
  ASSERT_TRUE(after) << failure_text(after);
  ByteBuffer body;
  ASSERT_TRUE(c->read_body(body));
  EXPECT_EQ(text(body), "end of chain");

  auto connection_of = nginx_connections();
  const std::string first = connection_of["/big.bin?" + tag + "0"];
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(connection_of["/big.bin?" + tag + "1"], first);
}

TEST_P(HttpClientBothProtocols, ARedirectsBodyIsNotWaitedFor) {
  // The 302 announces 100 bytes and sends 10: the next hop goes out at once,
  // not when the head's time limit runs out.
  ClientProfile p = profile();
  p.head_time_limit = std::chrono::seconds(5);
  auto c = client(std::move(p));
  ASSERT_TRUE(c);
  const std::string target = url(node_port(), "/echo-referer");
  const std::string first = url(node_port(), "/redirect?stall=1&to=" + target);
  auto head = c->send(first);
  ASSERT_TRUE(head) << failure_text(head);
  EXPECT_EQ(head->final_url, target);
  ByteBuffer body;
  ASSERT_TRUE(c->read_body(body));
  EXPECT_EQ(text(body), first);
}

TEST_P(HttpClientBothProtocols, RedirectWithoutLocationIsTheFinalResponse) {
  auto c = client();
  ASSERT_TRUE(c);
  const std::string u = url(node_port(), "/no-location");
  auto head = c->send(u);
  ASSERT_TRUE(head) << failure_text(head);
  EXPECT_EQ(head->status, 302);
  EXPECT_EQ(head->final_url, u);
  ByteBuffer body;
  ASSERT_TRUE(c->read_body(body));
  EXPECT_EQ(text(body), "moved nowhere");
}

TEST_P(HttpClientBothProtocols, ARequestCarriesOnlyTheDefaultHeaders) {
  auto c = client();
  ASSERT_TRUE(c);
  const std::string headers = body_of(*c, url(node_port(), "/echo-headers"));
  const std::string authority = "127.0.0.1:" + std::to_string(node_port());
  // No Accept-Encoding, no Connection or other header of the client's own.
  const std::string expected =
      std::string(GetParam().name) == "http2"
          ? ":method: GET\n:scheme: https\n:authority: " + authority +
                "\n:path: /echo-headers\naccept: */*\nuser-agent: quorrelclient-bootstrap"
          : "Host: " + authority + "\naccept: */*\nuser-agent: quorrelclient-bootstrap";
  EXPECT_EQ(headers, expected);
}

TEST_F(HttpClientTest, Http2AnnouncesItsWindowsAndTheDefaultFrameSize) {
  auto c = client();
  ASSERT_TRUE(c);
  EXPECT_EQ(body_of(*c, url(peers->node_h2, "/h2-settings")),
            R"({"initialWindowSize":2097152,"maxFrameSize":16384,"connectionWindow":5242880})");
}

TEST_P(HttpClientBothProtocols, FollowedHopCarriesThePreviousUrlAsReferer) {
  auto c = client();
  ASSERT_TRUE(c);
  // The Referer is the previous URL without its fragment.
  const std::string target = url(node_port(), "/echo-referer");
  const std::string first = url(node_port(), "/redirect?to=" + target);
  auto head = c->send(first + "#part");
  ASSERT_TRUE(head) << failure_text(head);
  EXPECT_EQ(head->final_url, target);
  ByteBuffer body;
  ASSERT_TRUE(c->read_body(body));
  EXPECT_EQ(text(body), first);
  // The first request of a chain carries none.
  ASSERT_TRUE(c->send(target));
  body.clear();
  ASSERT_TRUE(c->read_body(body));
  EXPECT_EQ(text(body), "-");
}

TEST_P(HttpClientBothProtocols, UrlCredentialsGoAsBasicOnTheirOwnHopAndLeaveTheUrl) {
  auto c = client();
  ASSERT_TRUE(c);
  const std::string echo = url(node_port(), "/echo-authorization");
  struct Case {
    const char* what;
    std::string requested;
    std::string authorization;  // as the server saw it, "-" for none
  };
  const Case cases[] = {
      {"decoded user and password",
       url(node_port(), "/echo-authorization", "us%20er:p%C3%A9ss@127.0.0.1"),
       "Basic dXMgZXI6cMOpc3M="},
      {"a user name alone", url(node_port(), "/echo-authorization", "only-user@127.0.0.1"),
       "Basic b25seS11c2VyOg=="},
      {"a redirect to a URL with credentials",
       url(node_port(), "/redirect?to=" + url(node_port(), "/echo-authorization", "u:p@127.0.0.1")),
       "Basic dTpw"},
      {"a URL with credentials that redirects",
       url(node_port(), "/redirect?to=" + echo, "u:p@127.0.0.1"), "-"},
      {"none", echo, "-"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    auto head = c->send(k.requested);
    ASSERT_TRUE(head) << failure_text(head);
    EXPECT_EQ(head->final_url, echo);
    ByteBuffer body;
    ASSERT_TRUE(c->read_body(body));
    EXPECT_EQ(text(body), k.authorization);
  }
  // A failure names the URL without them, whichever step gives it.
  EXPECT_EQ(failure_text(c->send(url(node_port(), "/close-head", "u:secret@127.0.0.1"))),
            "error sending request for url (" + url(node_port(), "/close-head") +
                "): connection closed before message completed");
  EXPECT_EQ(failure_text(c->send("ftp://u:secret@127.0.0.1/x")),
            "builder error for url (ftp://127.0.0.1/x): URL scheme is not allowed");
}

TEST_P(HttpClientBothProtocols, HeadAndBodyDeadlinesEndTheWaitAndLeaveTheClientUsable) {
  ClientProfile p = profile();
  p.head_time_limit = std::chrono::milliseconds(400);
  p.body_time_limit = std::chrono::milliseconds(400);
  auto c = client(std::move(p));
  ASSERT_TRUE(c);
  const std::string stall = url(node_port(), "/stall-head");
  EXPECT_EQ(failure_text(c->send(stall)),
            "error sending request for url (" + stall + "): operation timed out");
  // The time limit's text, given before the worker has seen the request,
  // names the URL without its credentials too.
  EXPECT_EQ(failure_text(c->send(url(node_port(), "/stall-head", "u:secret@127.0.0.1"))),
            "error sending request for url (" + stall + "): operation timed out");

  auto head = c->send(url(node_port(), "/stall-body"));
  ASSERT_TRUE(head) << failure_text(head);
  EXPECT_EQ(head->content_length, 100u);
  ByteBuffer body;
  auto read = c->read_body(body);
  ASSERT_FALSE(read);
  EXPECT_EQ(render_http_failure(read.error()), "error decoding response body: operation timed out");

  auto after = c->send(url(nginx_port(), "/c9/9"));
  ASSERT_TRUE(after) << failure_text(after);
  ByteBuffer ok;
  ASSERT_TRUE(c->read_body(ok));
  EXPECT_EQ(text(ok), "end of chain");
}

TEST_F(HttpClientTest, Http1BodyWithoutALengthEndsWithTheConnection) {
  auto c = client();
  ASSERT_TRUE(c);
  auto head = c->send(url(peers->node_h1, "/raw/close-delimited?end=1"));
  ASSERT_TRUE(head) << failure_text(head);
  EXPECT_FALSE(head->content_length);
  ByteBuffer body;
  auto read = c->read_body(body);
  ASSERT_TRUE(read) << render_http_failure(read.error());
  EXPECT_EQ(text(body), "hello");
}

TEST_F(HttpClientTest, Http1BodyCutShortReportsTheFramingFailure) {
  auto c = client();
  ASSERT_TRUE(c);
  auto head = c->send(url(peers->node_h1, "/short-body"));
  ASSERT_TRUE(head) << failure_text(head);
  ByteBuffer body;
  auto read = c->read_body(body);
  ASSERT_FALSE(read);
  EXPECT_EQ(render_http_failure(read.error()),
            "request or response body error: error reading a body from connection: end of file "
            "before message length reached");
}

TEST_F(HttpClientTest, ConnectFailuresNameTheirStep) {
  auto c = client();
  ASSERT_TRUE(c);
  const std::string refused = url(test::free_port(), "/x");
  EXPECT_EQ(failure_text(c->send(refused)),
            "error sending request for url (" + refused +
                "): error trying to connect: tcp connect error: " +
                render_io_failure(IoFailure::from_system_code(ECONNREFUSED)));

  const std::string unresolvable = "https://nonexistent.invalid/x";
  EXPECT_TRUE(failure_text(c->send(unresolvable))
                  .starts_with("error sending request for url (" + unresolvable +
                               "): error trying to connect: dns error: "))
      << failure_text(c->send(unresolvable));

  // A server whose only suite the client does not offer answers with an
  // alert.
  const std::uint16_t weak_port = test::free_port();
  ChildProcess weak(
      {"node", (test::peers_source_dir() / "fault-server.js").string(), std::to_string(weak_port),
       (peers->dir.path() / "certs" / "server.pem").string(),
       (peers->dir.path() / "certs" / "server.key").string(), "weak-tls"},
      peers->dir.path() / "weak.out");
  ASSERT_TRUE(weak.wait_for_port(weak_port));
  const std::string weak_url = url(weak_port, "/x");
  EXPECT_EQ(failure_text(c->send(weak_url)),
            "error sending request for url (" + weak_url +
                "): error trying to connect: received fatal alert: HandshakeFailure");

  // Without the test authority the server's chain leads to no known root.
  ClientProfile bare;
  auto strict = client(bare);
  ASSERT_TRUE(strict);
  const std::string u = url(peers->nginx_h2, "/big.bin");
  EXPECT_EQ(failure_text(strict->send(u)),
            "error sending request for url (" + u +
                "): error trying to connect: invalid peer certificate: UnknownIssuer");
}

}  // namespace
}  // namespace quorrel
