// The HTTP client against hostile peers (tests/peers/hostile-server.js):
// heads, chunk extensions and proxy replies without end, bodies far larger
// than announced, one byte a second, TLS handshakes that stop halfway. Each
// must end with its failure text, within the profile's time limits, and
// without the client's memory growing with what the peer sends.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "errors/http_failure.h"
#include "net/http_client.h"
#include "support/peers.h"

namespace quorrel {
namespace {

using test::ChildProcess;
using test::TempDir;

// What the client may keep while a peer streams without end: the largest
// head it accepts, its read buffers, and slack for the allocator (under
// AddressSanitizer its quarantine, too). The peers send far more than this.
constexpr long MEMORY_BOUND_KB = 48 * 1024;

// The process's resident memory and its peak since the last reset, in KiB,
// from /proc/self/status.
struct Memory {
  long rss_kb = 0;
  long peak_kb = 0;

  static Memory now() {
    Memory m;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      std::istringstream fields(line);
      std::string key;
      long value = 0;
      fields >> key >> value;
      if (key == "VmRSS:") m.rss_kb = value;
      if (key == "VmHWM:") m.peak_kb = value;
    }
    return m;
  }
  // Resets the peak to the present resident size (Linux: "5" to clear_refs).
  static Memory reset_peak() {
    std::ofstream("/proc/self/clear_refs") << "5";
    return now();
  }
};

struct Peers {
  TempDir dir;
  std::uint16_t http = 0, tls_stall = 0, tls_cut = 0, proxy_flood = 0;
  ChildProcess node;
  bool ok = false;

  Peers() {
    http = test::free_port();
    tls_stall = test::free_port();
    tls_cut = test::free_port();
    proxy_flood = test::free_port();
    const std::string script = (test::peers_source_dir() / "hostile-server.js").string();
    node = ChildProcess(
        {"node", script, "http=" + std::to_string(http), "tls-stall=" + std::to_string(tls_stall),
         "tls-cut=" + std::to_string(tls_cut), "proxy-flood=" + std::to_string(proxy_flood)},
        dir.path() / "node.out");
    ok = node.wait_for_port(http) && node.wait_for_port(tls_stall) && node.wait_for_port(tls_cut) &&
         node.wait_for_port(proxy_flood);
  }
};

Peers* peers = nullptr;

class HostilePeersTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    if (peers == nullptr) peers = new Peers();
  }
  static void TearDownTestSuite() {
    delete peers;
    peers = nullptr;
  }

 protected:
  void SetUp() override { ASSERT_TRUE(peers->ok) << "hostile peers did not start"; }

  // Short limits, so that the slow peers meet them in seconds.
  static ClientProfile profile() {
    ClientProfile p;
    p.connect_time_limit = std::chrono::seconds(2);
    p.head_time_limit = std::chrono::seconds(4);
    p.body_time_limit = std::chrono::seconds(3);
    return p;
  }

  static std::unique_ptr<HttpClient> client(ClientProfile p = profile()) {
    auto built = build_http_client_with(std::move(p));
    if (!built) ADD_FAILURE() << render_http_failure(built.error());
    return built ? std::move(*built) : nullptr;
  }

  static std::string http_url(std::string_view path) {
    return "http://127.0.0.1:" + std::to_string(peers->http) + std::string(path);
  }

  // The rendered failure of a GET with its body read, or "ok: " and the body.
  static std::string fetch(HttpClient& c, const std::string& url) {
    auto head = c.send(url);
    if (!head) return render_http_failure(head.error());
    ByteBuffer body;
    auto read = c.read_body(body);
    if (!read) return render_http_failure(read.error());
    return "ok: " + std::string(reinterpret_cast<const char*>(body.data()), body.size());
  }
};

TEST_F(HostilePeersTest, EndlessOrOversizedHttpAnswersEndWithTheirTextAndBoundedMemory) {
  struct Case {
    std::string_view path;
    std::string expected;  // "{}" stands for the requested URL
  };
  const std::string body_error =
      "request or response body error: error reading a body from "
      "connection: ";
  const Case cases[] = {
      {"/endless-head", "error sending request for url ({}): message head is too large"},
      {"/endless-head-line", "error sending request for url ({}): message head is too large"},
      {"/endless-blank-lines", "error sending request for url ({}): message head is too large"},
      {"/endless-chunk-ext", body_error + "chunk extensions over limit"},
      {"/oversized-chunk", body_error + "Invalid chunk body CR"},
      // The announced ten bytes are the body; the rest is never read.
      {"/oversized-body", "ok: bbbbbbbbbb"},
  };
  auto c = client();
  ASSERT_TRUE(c);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.path);
    const std::string url = http_url(k.path);
    std::string expected = k.expected;
    if (auto at = expected.find("{}"); at != std::string::npos) expected.replace(at, 2, url);
    const Memory before = Memory::reset_peak();
    EXPECT_EQ(fetch(*c, url), expected);
    const Memory after = Memory::now();
    EXPECT_LT(after.peak_kb - before.rss_kb, MEMORY_BOUND_KB)
        << "resident memory rose from " << before.rss_kb << " KiB to a peak of " << after.peak_kb
        << " KiB";
  }
}

TEST_F(HostilePeersTest, ExcessAfterAnAnnouncedBodyDoesNotReachTheNextRequest) {
  auto c = client();
  ASSERT_TRUE(c);
  EXPECT_EQ(fetch(*c, http_url("/oversized-body")), "ok: bbbbbbbbbb");
  // The same origin again: the bytes still flowing on the first connection
  // are no answer to this request.
  EXPECT_EQ(fetch(*c, http_url("/small")), "ok: small");
  EXPECT_EQ(fetch(*c, http_url("/small")), "ok: small");
}

TEST_F(HostilePeersTest, OneByteASecondEndsAtTheTimeLimitOfItsStage) {
  auto c = client();
  ASSERT_TRUE(c);
  const std::string head_url = http_url("/trickle-head");
  EXPECT_EQ(fetch(*c, head_url),
            "error sending request for url (" + head_url + "): operation timed out");
  EXPECT_EQ(fetch(*c, http_url("/trickle-body")),
            "error decoding response body: operation timed out");
  // The client is still usable after both.
  EXPECT_EQ(fetch(*c, http_url("/small")), "ok: small");
}

TEST_F(HostilePeersTest, TlsPeerThatStopsMidHandshake) {
  auto c = client();
  ASSERT_TRUE(c);
  const std::string stalled = "https://127.0.0.1:" + std::to_string(peers->tls_stall) + "/x";
  EXPECT_EQ(fetch(*c, stalled), "error sending request for url (" + stalled +
                                    "): error trying to connect: operation timed out");
  const std::string cut = "https://127.0.0.1:" + std::to_string(peers->tls_cut) + "/x";
  EXPECT_EQ(fetch(*c, cut), "error sending request for url (" + cut +
                                "): error trying to connect: tls handshake eof");
}

TEST_F(HostilePeersTest, ProxyAnsweringWithAMegabyteOfHeaders) {
  ClientProfile p = profile();
  ProxyEntry proxy{"http", "127.0.0.1", peers->proxy_flood, std::nullopt};
  p.proxies.map.http = proxy;
  p.proxies.map.https = proxy;
  auto c = client(std::move(p));
  ASSERT_TRUE(c);
  const Memory before = Memory::reset_peak();
  // An https destination asks for a tunnel; an http one is forwarded.
  const std::string tunnelled = "https://release.example/QuorrelClient-Setup.exe";
  EXPECT_EQ(fetch(*c, tunnelled), "error sending request for url (" + tunnelled +
                                      "): error trying to connect: proxy headers too long for "
                                      "tunnel");
  const std::string forwarded = "http://release.example/QuorrelClient-Setup.exe";
  EXPECT_EQ(fetch(*c, forwarded),
            "error sending request for url (" + forwarded + "): message head is too large");
  EXPECT_LT(Memory::now().peak_kb - before.rss_kb, MEMORY_BOUND_KB);
}

}  // namespace
}  // namespace quorrel
