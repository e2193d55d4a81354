// Every failure text that a loopback peer can provoke, asserted whole
// against the Node.js fault server (tests/peers/fault-server.js) and the
// certificates of tests/peers/make-fault-certs. "{U}" in an expected text
// stands for the URL as requested. docs/failure-texts.md lists which case
// proves which text.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <map>
#include <sstream>
#include <memory>

#include "errors/http_failure.h"
#include "errors/io_failure.h"
#include "net/http_client.h"
#include "support/peers.h"

namespace quorrel {
namespace {

using test::ChildProcess;
using test::TempDir;

// Where a case fails: while the head is awaited, or while the body is read.
enum class Phase { Head, Body };

struct Case {
  const char* name;
  std::string path;
  Phase phase;
  std::string expected;  // "{U}" is the URL as requested
};

std::string with_url(std::string text, const std::string& url) {
  if (auto at = text.find("{U}"); at != std::string::npos) text.replace(at, 3, url);
  return text;
}

std::string io_text(int code) {
  return render_io_failure(IoFailure::from_system_code(code));
}

// The fault servers, each started on first use and kept for the suite: one
// per mode of fault-server.js and one per certificate of make-fault-certs.
struct FaultPeers {
  TempDir dir;
  std::string ca_pem;
  bool ok = false;
  std::map<std::string, std::pair<ChildProcess, std::uint16_t>> servers;

  FaultPeers() {
    const auto certs = dir.path() / "certs";
    if (!test::make_test_certificates(certs)) return;
    const std::string command = "'" + (test::peers_source_dir() / "make-fault-certs").string() +
                                "' '" + certs.string() + "'";
    if (std::system(command.c_str()) != 0) return;
    ca_pem = test::read_file(certs / "ca.pem");
    ok = true;
  }

  // What the server for `mode` and `cert` has written to its output.
  std::string output(const std::string& mode, const std::string& cert = "server") const {
    return test::read_file(dir.path() / ("node-" + mode + "-" + cert + ".out"));
  }

  // The port of the server for `mode` ("" for HTTP/2 and HTTP/1.1, or a
  // mode of fault-server.js) presenting certificate `cert`; 0 when it did
  // not start.
  std::uint16_t port(const std::string& mode, const std::string& cert = "server") {
    const std::string key = mode + "/" + cert;
    if (auto it = servers.find(key); it != servers.end()) return it->second.second;
    const std::uint16_t port = test::free_port();
    const auto certs = dir.path() / "certs";
    std::vector<std::string> argv = {
        "node", (test::peers_source_dir() / "fault-server.js").string(), std::to_string(port),
        (certs / (cert + ".pem")).string(), (certs / (cert + ".key")).string()};
    if (!mode.empty()) argv.push_back(mode);
    ChildProcess child(argv, dir.path() / ("node-" + mode + "-" + cert + ".out"));
    const bool up = child.wait_for_port(port);
    servers.emplace(key, std::make_pair(std::move(child), up ? port : 0));
    return up ? port : 0;
  }
};

FaultPeers* peers = nullptr;

class FailureTexts : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    if (peers == nullptr) peers = new FaultPeers();
  }
  static void TearDownTestSuite() {
    delete peers;
    peers = nullptr;
  }

 protected:
  void SetUp() override { ASSERT_TRUE(peers->ok) << "test certificates could not be made"; }

  static ClientProfile profile() {
    ClientProfile p;
    p.extra_trust_anchors_pem = peers->ca_pem;
    // Short limits keep a failing case from hanging the suite; no case here
    // waits for them except where it says so.
    p.connect_time_limit = std::chrono::seconds(10);
    p.head_time_limit = std::chrono::seconds(10);
    p.body_time_limit = std::chrono::seconds(10);
    return p;
  }

  static std::unique_ptr<HttpClient> client(ClientProfile p = profile()) {
    auto built = build_http_client_with(std::move(p));
    if (!built) ADD_FAILURE() << render_http_failure(built.error());
    return built ? std::move(*built) : nullptr;
  }

  static std::string url(std::uint16_t port, const std::string& path,
                         const std::string& host = "127.0.0.1") {
    return "https://" + host + ":" + std::to_string(port) + path;
  }

  // The rendered failure of a request in the given phase, or what happened
  // instead.
  static std::string failure_of(HttpClient& c, const std::string& u, Phase phase) {
    auto head = c.send(u);
    if (!head) {
      const std::string text = render_http_failure(head.error());
      return phase == Phase::Head ? text : "head failed: " + text;
    }
    if (phase == Phase::Head) return "status " + std::to_string(head->status);
    ByteBuffer body;
    auto read = c.read_body(body);
    if (read)
      return "body \"" + std::string(reinterpret_cast<const char*>(body.data()), body.size()) +
             "\"";
    return render_http_failure(read.error());
  }

  // Runs each case against the server of `mode` with a fresh client.
  static void run(const std::string& mode, const std::vector<Case>& cases,
                  ClientProfile p = profile()) {
    const std::uint16_t port = peers->port(mode);
    ASSERT_NE(port, 0) << "fault server '" << mode << "' did not start";
    for (const Case& c : cases) {
      auto cl = client(p);
      ASSERT_TRUE(cl);
      const std::string u = url(port, c.path);
      EXPECT_EQ(failure_of(*cl, u, c.phase), with_url(c.expected, u)) << c.name;
    }
  }
};

// ---- both protocols: the default server negotiates HTTP/2, the h1 server
// HTTP/1.1 ----

struct Protocol {
  const char* name;
  const char* mode;
};
void PrintTo(const Protocol& p, std::ostream* os) {
  *os << p.name;
}

class FailureTextsBothProtocols : public FailureTexts,
                                  public ::testing::WithParamInterface<Protocol> {};

INSTANTIATE_TEST_SUITE_P(, FailureTextsBothProtocols,
                         ::testing::Values(Protocol{"http2", ""}, Protocol{"http1", "h1"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(FailureTextsBothProtocols, ConnectionEndsBeforeOrDuringTheAnswer) {
  run(GetParam().mode,
      {
          {"closed before the head", "/close-head", Phase::Head,
           "error sending request for url ({U}): connection closed before message completed"},
          {"reset before the head", "/reset-head", Phase::Head,
           "error sending request for url ({U}): connection error: " + io_text(ECONNRESET)},
          {"reset inside the body", "/reset-body", Phase::Body,
           "request or response body error: error reading a body from connection: " +
               io_text(ECONNRESET)},
      });
}

// The chains of tests/peers/make-x509-cases (listed in x509-cases.txt with
// the host to ask for and the text they must give), each served by a server
// of its own over both protocols: the faults the certificate checks reject,
// the order of those checks that decides which fault names a chain, and
// what they accept.
TEST_P(FailureTextsBothProtocols, CertificateChainsAreJudgedAsTheirTableSays) {
  const auto certs = peers->dir.path() / "certs";
  if (!std::filesystem::exists(certs / "x509-cases.txt")) {
    const std::string command = "'" + (test::peers_source_dir() / "make-x509-cases").string() +
                                "' '" + certs.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << "the certificate table could not be made";
  }
  std::istringstream table(test::read_file(certs / "x509-cases.txt"));
  const std::string prefix = "error sending request for url ({U}): error trying to connect: ";
  int cases = 0;
  for (std::string line; std::getline(table, line);) {
    if (line.empty()) continue;
    std::istringstream fields(line);
    std::string name, host, text;
    fields >> name >> host >> text;
    const std::uint16_t port = test::free_port();
    std::vector<std::string> argv = {
        "node", (test::peers_source_dir() / "fault-server.js").string(), std::to_string(port),
        (certs / (name + ".pem")).string(), (certs / (name + ".key")).string()};
    if (*GetParam().mode != 0) argv.push_back(GetParam().mode);
    test::ChildProcess server(argv, peers->dir.path() / ("node-" + name + ".out"));
    ASSERT_TRUE(server.wait_for_port(port)) << name;
    auto cl = client();
    ASSERT_TRUE(cl);
    const std::string u = url(port, "/none", host);
    const std::string expected =
        text == "accepted" ? "status 404" : with_url(prefix + "invalid peer certificate: " + text, u);
    EXPECT_EQ(failure_of(*cl, u, Phase::Head), expected) << name;
    ++cases;
  }
  EXPECT_GT(cases, 30);
}

// ---- HTTP/1.1 framing ----

TEST_F(FailureTexts, Http1HeadsThatCannotBeParsed) {
  const std::string prefix = "error sending request for url ({U}): ";
  run("h1",
      {
          {"version", "/raw/bad-version", Phase::Head, prefix + "invalid HTTP version parsed"},
          {"status", "/raw/bad-status", Phase::Head, prefix + "invalid HTTP status-code parsed"},
          {"header", "/raw/bad-header", Phase::Head, prefix + "invalid HTTP header parsed"},
          {"content-length", "/raw/bad-content-length", Phase::Head,
           prefix + "invalid content-length parsed"},
          {"transfer-encoding", "/raw/bad-transfer-encoding", Phase::Head,
           prefix + "unexpected transfer-encoding parsed"},
          {"too large", "/raw/huge-head", Phase::Head, prefix + "message head is too large"},
          {"cut inside the head", "/raw/partial-head", Phase::Head,
           prefix + "connection closed before message completed"},
      });
}

TEST_F(FailureTexts, Http1BodyFraming) {
  const std::string prefix =
      "request or response body error: error reading a body from connection: ";
  run("h1", {
                {"content-length cut short", "/short-body", Phase::Body,
                 prefix + "end of file before message length reached"},
                {"no size digit", "/raw/chunk-no-digit", Phase::Body,
                 prefix + "Invalid chunk size line: missing size digit"},
                {"size overflow", "/raw/chunk-overflow", Phase::Body,
                 prefix + "invalid chunk size: overflow"},
                {"end inside the size line", "/raw/chunk-eof-in-size", Phase::Body,
                 prefix + "unexpected EOF during chunk size line"},
                {"bad size", "/raw/chunk-bad-size", Phase::Body,
                 prefix + "Invalid chunk size line: Invalid Size"},
                {"blank inside the size", "/raw/chunk-blank-in-size", Phase::Body,
                 prefix + "Invalid chunk size linear white space"},
                {"long extension", "/raw/chunk-long-extension", Phase::Body,
                 prefix + "chunk extensions over limit"},
                {"newline in extension", "/raw/chunk-newline-in-extension", Phase::Body,
                 prefix + "invalid chunk extension contains newline"},
                {"size line without LF", "/raw/chunk-size-no-lf", Phase::Body,
                 prefix + "Invalid chunk size LF"},
                {"data without CR", "/raw/chunk-body-no-cr", Phase::Body,
                 prefix + "Invalid chunk body CR"},
                {"data without LF", "/raw/chunk-body-no-lf", Phase::Body,
                 prefix + "Invalid chunk body LF"},
                {"last chunk without LF", "/raw/chunk-end-no-lf", Phase::Body,
                 prefix + "Invalid chunk end LF"},
                {"trailer without LF", "/raw/chunk-trailer-no-lf", Phase::Body,
                 prefix + "Invalid trailer end LF"},
                // Without the server's close_notify the end of the
                // connection does not end a body that only it can end.
                {"body to the end of a cut connection", "/raw/close-delimited", Phase::Body,
                 prefix + "unexpected end of file"},
                {"end inside chunk data", "/raw/chunk-eof-in-data", Phase::Body,
                 prefix + "end of file before message length reached"},
                {"end after chunk data", "/raw/chunk-eof-after-data", Phase::Body,
                 prefix + "unexpected EOF during chunk size line"},
            });
}

// ---- HTTP/2 ----

TEST_F(FailureTexts, Http2ResetsBeforeTheAnswerNameTheirCode) {
  // REFUSED_STREAM (7) is sent again; its case is below.
  const std::vector<std::pair<std::uint32_t, std::string>> codes = {
      {0x0, "not a result of an error"},
      {0x1, "unspecific protocol error detected"},
      {0x2, "unexpected internal error encountered"},
      {0x3, "flow-control protocol violated"},
      {0x4, "settings ACK not received in timely manner"},
      {0x5, "received frame when stream half-closed"},
      {0x6, "frame with invalid size"},
      {0x8, "stream no longer needed"},
      {0x9, "unable to maintain the header compression context"},
      {0xa,
       "connection established in response to a CONNECT request was reset or abnormally closed"},
      {0xb, "detected excessive load generating behavior"},
      {0xc, "security properties do not meet minimum requirements"},
      {0xd, "endpoint requires HTTP/1.1"},
      {0xe, "unknown reason"},
      {0xdeadbeef, "unknown reason"},
  };
  std::vector<Case> cases;
  for (const auto& [code, reason] : codes) {
    cases.push_back(
        {"reset", "/rst?code=" + std::to_string(code), Phase::Head,
         "error sending request for url ({U}): http2 error: stream error received: " + reason});
  }
  cases.push_back({"reset inside the body", "/rst-body?code=2", Phase::Body,
                   "request or response body error: error reading a body from connection: stream "
                   "error received: unexpected internal error encountered"});
  run("", cases);
}

// A stream that fails inside its body (a reset, a body short of its
// length) fails alone, not its connection: the next request goes out on the
// same connection.
TEST_F(FailureTexts, Http2StreamFailuresInTheBodyKeepTheConnection) {
  const std::uint16_t port = peers->port("");
  ASSERT_NE(port, 0);
  auto c = client();
  ASSERT_TRUE(c);
  for (const char* failing : {"/rst-body?code=2", "/short-h2"}) {
    const std::string first = failure_of(*c, url(port, "/connection"), Phase::Body);
    const std::string failed = failure_of(*c, url(port, failing), Phase::Body);
    ASSERT_NE(failed.find("body error"), std::string::npos) << failed;
    EXPECT_EQ(failure_of(*c, url(port, "/connection"), Phase::Body), first) << failing;
  }
}

// A kept connection that can serve no further request is replaced: the next
// request goes out on a new connection instead of waiting for a time limit
// or failing with the old one.
TEST_F(FailureTexts, Http2ConnectionsThatCannotServeTheNextRequestAreReplaced) {
  const std::uint16_t port = peers->port("");
  ASSERT_NE(port, 0);
  const std::pair<const char*, const char*> cases[] = {
      // The server takes back the room for new streams (a concurrent
      // stream limit of 0), which may never come back.
      {"stream limit lowered to 0", "/no-more-streams"},
      // The server drops the connection without a GOAWAY (a TCP reset)
      // when the next request comes, as over HTTP/1.1.
      {"reset before the next answer", "/reset-next"},
  };
  for (const auto& [name, path] : cases) {
    auto c = client();
    ASSERT_TRUE(c);
    const std::string first = failure_of(*c, url(port, path), Phase::Body);
    ASSERT_TRUE(first.starts_with("body ")) << name << ": " << first;
    const std::string next = failure_of(*c, url(port, "/connection"), Phase::Body);
    EXPECT_TRUE(next.starts_with("body ")) << name << ": " << next;
    EXPECT_NE(next, first) << name;
  }
}

TEST_F(FailureTexts, Http2ConnectionClosesByTheServerAndTheClient) {
  const std::string prefix = "error sending request for url ({U}): http2 error: ";
  run("", {
              {"GOAWAY with debug data", "/goaway?code=1&debug=62616401", Phase::Head,
               prefix +
                   "connection error received: unspecific protocol error detected (b\"bad\\x01\")"},
              {"GOAWAY with every kind of debug byte", "/goaway?code=2&debug=00090a0d225c7e7fff",
               Phase::Head,
               prefix + "connection error received: unexpected internal error encountered "
                        "(b\"\\0\\t\\n\\r\\\"\\\\~\\x7f\\xff\")"},
              {"GOAWAY without debug data", "/goaway?code=11", Phase::Head,
               prefix + "connection error received: detected excessive load generating behavior"},
              {"body shorter than its content-length", "/short-h2", Phase::Body,
               "request or response body error: error reading a body from connection: stream "
               "error detected: unspecific protocol error detected"},
              // A graceful GOAWAY that let the stream finish is not why it
              // failed.
              {"the same after a graceful GOAWAY", "/short-h2?goaway=1", Phase::Body,
               "request or response body error: error reading a body from connection: stream "
               "error detected: unspecific protocol error detected"},
          });
  // The server's RST_STREAM for a stream the client had already reset does
  // not make the reset the server's: a body that ended short of its length,
  // or went past it.
  for (const char* mode : {"h2-reset-late", "h2-reset-long"})
    run(mode, {{"a reset after the client's own", "/", Phase::Body,
                "request or response body error: error reading a body from connection: stream "
                "error detected: unspecific protocol error detected"}});
  // The client's own GOAWAY carries nghttp2's words as its debug data.
  run("h2-garbage", {{"DATA on stream 0", "/", Phase::Head,
                      prefix + "connection error detected: unspecific protocol error detected "
                               "(b\"DATA: stream_id == 0\")"}});
}

// A GOAWAY with an error code ends the connection even when the server
// keeps it open: the stream it names as processed fails at once, with the
// product's own time limits (a regression waits for them and runs into the
// test's timeout), and the connection is not used again.
TEST_F(FailureTexts, Http2GoAwayWithAnErrorEndsAConnectionTheServerKeepsOpen) {
  ClientProfile product_limits;
  product_limits.extra_trust_anchors_pem = peers->ca_pem;
  const std::string received = "connection error received: unspecific protocol error detected "
                               "(b\"bad\\x01\")";
  run("",
      {
          {"before the head", "/goaway?code=1&debug=62616401&open=1", Phase::Head,
           "error sending request for url ({U}): http2 error: " + received},
          {"inside the body", "/goaway?code=1&debug=62616401&open=1&body=1", Phase::Body,
           "request or response body error: error reading a body from connection: " + received},
      },
      product_limits);
  const std::uint16_t port = peers->port("");
  ASSERT_NE(port, 0);
  auto c = client(product_limits);
  ASSERT_TRUE(c);
  const std::string first = failure_of(*c, url(port, "/connection"), Phase::Body);
  ASSERT_TRUE(first.starts_with("body ")) << first;
  const std::string u = url(port, "/goaway?code=1&open=1&body=1");
  EXPECT_EQ(failure_of(*c, u, Phase::Body),
            "request or response body error: error reading a body from connection: "
            "connection error received: unspecific protocol error detected");
  const std::string next = failure_of(*c, url(port, "/connection"), Phase::Body);
  EXPECT_TRUE(next.starts_with("body ")) << next;
  EXPECT_NE(next, first);
}

TEST_F(FailureTexts, Http2RefusalsAreSentTwiceMoreThenFail) {
  const std::string prefix = "error sending request for url ({U}): http2 error: ";
  // REFUSED_STREAM: the server counts the requests that carry the key.
  const std::uint16_t port = peers->port("");
  ASSERT_NE(port, 0);
  auto c = client();
  ASSERT_TRUE(c);
  const std::string refused = url(port, "/rst?code=7&key=refused");
  EXPECT_EQ(failure_of(*c, refused, Phase::Head),
            with_url(prefix + "stream error received: refused stream before processing any "
                              "application logic",
                     refused));
  EXPECT_EQ(failure_of(*c, url(port, "/count?key=refused"), Phase::Body), "body \"3\"");

  // GOAWAY NO_ERROR before the stream: each connection says it once.
  const std::uint16_t goaway_port = peers->port("goaway-first");
  ASSERT_NE(goaway_port, 0);
  const std::string first = url(goaway_port, "/x");
  EXPECT_EQ(failure_of(*c, first, Phase::Head),
            with_url(prefix + "connection error received: not a result of an error", first));
  const std::string log = peers->output("goaway-first");
  std::size_t sent = 0;
  for (auto at = log.find("goaway sent"); at != std::string::npos;
       at = log.find("goaway sent", at + 1))
    ++sent;
  EXPECT_EQ(sent, 3u);

  // The same naming every stream as processed: a request that went out
  // before the GOAWAY was read is not sent again (one that had not is, its
  // stream closed unsent: H2Session's unit test), and the text is the
  // server's close.
  const std::uint16_t all_port = peers->port("goaway-first-all");
  ASSERT_NE(all_port, 0);
  const std::string all = url(all_port, "/x");
  EXPECT_EQ(failure_of(*c, all, Phase::Head),
            with_url(prefix + "connection error received: not a result of an error", all));
}

// ---- TLS ----

TEST_F(FailureTexts, CertificateChainsThatFailValidation) {
  const std::string prefix = "error sending request for url ({U}): error trying to connect: ";
  struct CertCase {
    const char* cert;
    const char* host;
    const char* text;
  };
  const std::vector<CertCase> cases = {
      {"expired", "127.0.0.1", "invalid peer certificate: Expired"},
      {"notyet", "127.0.0.1", "invalid peer certificate: NotValidYet"},
      {"otherhost", "127.0.0.1", "invalid peer certificate: NotValidForName"},
      {"otherhost", "localhost", "invalid peer certificate: NotValidForName"},
      {"server", "localhost", "status 404"},  // the same server, named rightly
      {"unknownca", "127.0.0.1", "invalid peer certificate: UnknownIssuer"},
      // `openssl req -x509` makes it an authority (CA:TRUE), which a server's
      // own certificate must not be; that is checked before its issuer is
      // looked for.
      {"selfsigned", "127.0.0.1", "invalid peer certificate: Other(CaUsedAsEndEntity)"},
      {"badsig", "127.0.0.1", "invalid peer certificate: BadSignature"},
      {"clientonly", "127.0.0.1", "invalid peer certificate: Other(RequiredEkuNotFound)"},
      {"notca", "127.0.0.1", "invalid peer certificate: Other(EndEntityUsedAsCa)"},
      {"pathlen", "127.0.0.1", "invalid peer certificate: Other(PathLenConstraintViolated)"},
      {"constrained", "localhost", "invalid peer certificate: Other(NameConstraintViolation)"},
      {"critical", "127.0.0.1", "invalid peer certificate: Other(UnsupportedCriticalExtension)"},
      // Below the client's security level: a signature over SHA-1, a key
      // too short to trust a signature of.
      {"weak-sha1", "127.0.0.1", "invalid peer certificate: BadSignature"},
      {"weak-rsa1024", "127.0.0.1", "invalid peer certificate: BadSignature"},
      // Keys no offered signature scheme can sign with.
      {"p521", "127.0.0.1", "received fatal alert: HandshakeFailure"},
      {"rsapss", "127.0.0.1", "received fatal alert: HandshakeFailure"},
  };
  for (const CertCase& c : cases) {
    const std::uint16_t port = peers->port("h1", c.cert);
    ASSERT_NE(port, 0) << c.cert;
    auto cl = client();
    ASSERT_TRUE(cl);
    const std::string u = url(port, "/none", c.host);
    const std::string expected = std::string(c.text).starts_with("status ")
                                     ? std::string(c.text)
                                     : with_url(prefix + c.text, u);
    EXPECT_EQ(failure_of(*cl, u, Phase::Head), expected) << c.cert << " as " << c.host;
  }
}

TEST_F(FailureTexts, HandshakesThatFail) {
  const std::string prefix = "error sending request for url ({U}): error trying to connect: ";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"weak-tls", "received fatal alert: HandshakeFailure"},
      {"client-cert12", "received fatal alert: HandshakeFailure"},
      {"alpn-other", "received fatal alert: NoApplicationProtocol"},
      {"old-tls", "received fatal alert: ProtocolVersion"},
      {"hello-eof", "tls handshake eof"},
      {"hello-close", "tls handshake alert"},
      {"plain", "received corrupt message of type InvalidContentType"},
      {"hello-tls10", "peer is incompatible: ServerDoesNotSupportTls12Or13"},
      {"bad-cert-der", "invalid peer certificate: BadEncoding"},
      {"cert-trailing", "invalid peer certificate: BadEncoding"},
      // What the server sent in place of what the handshake waited for.
      {"hello-twice",
       "received unexpected handshake message: got ServerHello when expecting "
       "Certificate"},
      {"hello-done-early",
       "received unexpected handshake message: got ServerHelloDone when "
       "expecting Certificate"},
      {"unknown-handshake",
       "received unexpected handshake message: got Unknown(99) when "
       "expecting Certificate"},
      {"key-exchange-missing",
       "received unexpected handshake message: got ServerHelloDone when "
       "expecting ServerKeyExchange"},
      {"handshake-for-ccs",
       "received unexpected message: got Handshake when expecting ChangeCipherSpec"},
      {"handshake-for-ticket",
       "received unexpected handshake message: got ServerHelloDone when expecting "
       "NewSessionTicket"},
      {"app-data-first",
       "received unexpected message: got ApplicationData when expecting "
       "Handshake"},
      {"ccs-first", "received unexpected message: got ChangeCipherSpec when expecting Handshake"},
      {"heartbeat-first", "received unexpected message: got Heartbeat when expecting Handshake"},
      {"unknown-record", "received corrupt message of type InvalidContentType"},
      // Messages that cannot be read.
      {"no-certificates", "peer sent no certificates"},
      {"hello-short", "received corrupt message of type MissingData(ServerHello)"},
      {"hello-trailing", "received corrupt message of type TrailingData(ServerHello)"},
      {"certificate-too-large", "received corrupt message of type HandshakePayloadTooLarge"},
      {"key-exchange-trailing", "received corrupt message of type TrailingData(ServerKeyExchange)"},
      {"hello-done-with-body", "received corrupt message of type TrailingData(ServerHelloDone)"},
      // Fields that fit, around an extension that does not: OpenSSL's length
      // error cannot be placed, and its own text stands.
      {"tls13-short-key-share", "unexpected error: length mismatch"},
      {"oversized-record", "peer sent excess record size"},
      // Choices the client did not offer, or that break the protocol.
      {"downgrade", "peer misbehaved: AttemptedDowngradeToTls12WhenTls13IsSupported"},
      {"unsolicited-extension", "peer misbehaved: UnsolicitedServerHelloExtension"},
      {"duplicate-extension", "peer misbehaved: DuplicateServerHelloExtensions"},
      {"unoffered-protocol", "peer misbehaved: SelectedUnofferedApplicationProtocol"},
      // An extension OpenSSL does not know may come twice; the one it
      // refuses here is another (signature_algorithms has no place in a
      // ServerHello).
      {"unknown-extension-twice", "unexpected error: bad extension"},
      {"unoffered-suite", "peer misbehaved: SelectedUnofferedCipherSuite"},
      {"unoffered-compression", "peer misbehaved: SelectedUnofferedCompression"},
      {"unoffered-group", "peer misbehaved: SelectedUnofferedKxGroup"},
      {"bad-key-exchange-signature", "invalid peer certificate: BadSignature"},
      {"unadvertised-signature-scheme",
       "peer misbehaved: SignedHandshakeWithUnadvertisedSigScheme"},
      {"key-exchange-signed-with-rsa", "peer misbehaved: SignedKxWithWrongAlgorithm"},
      // TLS 1.3 ServerHellos and HelloRetryRequests.
      {"tls13-no-key-share", "peer misbehaved: MissingKeyShare"},
      {"tls13-other-group", "peer misbehaved: WrongGroupForKeyShare"},
      {"tls13-bad-key-share", "peer misbehaved: InvalidKeyShare"},
      {"retry-offered-group", "peer misbehaved: IllegalHelloRetryRequestWithOfferedGroup"},
      {"retry-twice",
       "received unexpected handshake message: got HelloRetryRequest when expecting ServerHello"},
      {"retry-unoffered-group", "peer misbehaved: IllegalHelloRetryRequestWithUnofferedNamedGroup"},
  };
  for (const auto& [mode, text] : cases)
    run(mode, {{mode.c_str(), "/x", Phase::Head, prefix + text}});
  // With TLS 1.3 the client's side of the handshake is over before the
  // server has looked at the (missing) client certificate: the alert ends
  // the exchange instead.
  run("client-cert", {{"client-cert", "/x", Phase::Head,
                       "error sending request for url ({U}): connection error: received fatal "
                       "alert: CertificateRequired"}});
}

// ---- connecting ----

TEST_F(FailureTexts, ConnectingFails) {
  const std::string prefix = "error sending request for url ({U}): error trying to connect: ";
  auto c = client();
  ASSERT_TRUE(c);
  // localhost is tried at each of its addresses; the text is the last one's.
  for (const char* host : {"127.0.0.1", "localhost"}) {
    const std::string refused = url(test::free_port(), "/x", host);
    EXPECT_EQ(failure_of(*c, refused, Phase::Head),
              with_url(prefix + "tcp connect error: " + io_text(ECONNREFUSED), refused));
  }

  ClientProfile quick = profile();
  quick.connect_time_limit = std::chrono::milliseconds(300);
  run("silent", {{"no TLS answer", "/x", Phase::Head, prefix + "operation timed out"}}, quick);
}

TEST_F(FailureTexts, UnresolvableNameIsADnsError) {
  auto c = client();
  ASSERT_TRUE(c);
  const std::string u = "https://nonexistent.invalid/x";
  const std::string text = failure_of(*c, u, Phase::Head);
  // The resolver's own words; which of them depends on whether a name
  // server answers at all.
  const std::string prefix =
      "error sending request for url (" + u + "): error trying to connect: dns error: ";
  EXPECT_TRUE(text == prefix + "Host not found (authoritative)" ||
              text == prefix + "Host not found (non-authoritative), try again later")
      << text;
}

}  // namespace
}  // namespace quorrel
