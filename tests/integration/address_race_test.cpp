// The whole client connecting to names with several addresses (the test
// programs' lookup, tests/support/name_seam.h, answers them): a dead path
// on one address (a listener with a backlog of 0 whose one place is taken,
// so further connects hang) and a server on another, at the same port. The
// server answers every request with the address it was reached at, which
// tells which attempt won. No test measures time: the dead path hangs
// forever, so reaching the server within the connect time limit shows the
// race; the limit is the only guard.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio.hpp>

#include "errors/http_failure.h"
#include "errors/io_failure.h"
#include "memory/byte_buffer.h"
#include "net/http_client.h"
#include "net/proxy.h"
#include "support/name_seam.h"
#include "support/open_handles.h"

namespace quorrel {
namespace {

using asio::ip::tcp;
using namespace std::chrono_literals;

const asio::ip::address V4 = asio::ip::address_v4::loopback();
const asio::ip::address V6 = asio::ip::address_v6::loopback();

// A plain HTTP server on its own thread: every request gets "200" and the
// address the connection came in at ("127.0.0.1" or "::1") as its body.
// It keeps every connection open until it ends, so that the number of
// open descriptors does not depend on when its side closes.
class NamingServer {
 public:
  explicit NamingServer(const tcp::endpoint& at) : acceptor_(io_, at) {
    asio::co_spawn(io_, serve(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~NamingServer() {
    io_.stop();
    thread_.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  asio::awaitable<void> serve() {
    for (;;) {
      asio::error_code ec;
      tcp::socket s =
          co_await acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      held_.push_back(std::make_unique<tcp::socket>(std::move(s)));
      asio::co_spawn(io_, answer(*held_.back()), asio::detached);
    }
  }
  static asio::awaitable<void> answer(tcp::socket& s) {
    asio::error_code ec;
    std::string head;
    co_await asio::async_read_until(s, asio::dynamic_buffer(head), "\r\n\r\n",
                                    asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    const std::string body = s.local_endpoint(ec).address().to_string();
    const std::string reply =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    co_await asio::async_write(s, asio::buffer(reply),
                               asio::redirect_error(asio::use_awaitable, ec));
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::vector<std::unique_ptr<tcp::socket>> held_;  // server thread only
  std::thread thread_;
};

// A listener whose queue is full: connects to it get no answer.
class DeadPath {
 public:
  explicit DeadPath(const tcp::endpoint& at) : acceptor_(io_), filler_(io_) {
    acceptor_.open(at.protocol());
    acceptor_.bind(at, bound_);
    if (bound_) return;
    acceptor_.listen(0);
    filler_.connect(acceptor_.local_endpoint());
  }
  // Whether the address could be taken (another program may hold the port).
  bool ok() const { return !bound_; }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  asio::io_context io_;
  asio::error_code bound_;
  tcp::acceptor acceptor_;
  tcp::socket filler_;
};

// A server on `live` and a dead path on `dead` at one port: the port is the
// server's, and taken again until the other family has it free too.
struct Paths {
  std::unique_ptr<NamingServer> server;
  std::unique_ptr<DeadPath> dead;
  std::uint16_t port = 0;
};

Paths dead_and_live(const asio::ip::address& dead, const asio::ip::address& live) {
  for (int tries = 0; tries < 20; ++tries) {
    Paths p;
    p.server = std::make_unique<NamingServer>(tcp::endpoint(live, 0));
    p.port = p.server->port();
    p.dead = std::make_unique<DeadPath>(tcp::endpoint(dead, p.port));
    if (p.dead->ok()) return p;
  }
  ADD_FAILURE() << "no port free in both families";
  return {};
}

struct Fetched {
  std::optional<std::string> body;  // the server's address
  std::string failure;
};

Fetched fetch(HttpClient& client, const std::string& url) {
  auto head = client.send(url);
  if (!head) return {std::nullopt, render_http_failure(head.error())};
  ByteBuffer body;
  auto read = client.read_body(body);
  if (!read) return {std::nullopt, render_http_failure(read.error())};
  const auto bytes = body.bytes();
  return {std::string(bytes.begin(), bytes.end()), ""};
}

std::unique_ptr<HttpClient> client_with(std::chrono::milliseconds connect_limit,
                                        std::optional<ProxyEntry> proxy = std::nullopt) {
  ClientProfile p;
  p.connect_time_limit = connect_limit;
  if (proxy) p.proxies.map.http = proxy;
  auto built = build_http_client_with(std::move(p));
  EXPECT_TRUE(built) << render_http_failure(built.error());
  return built ? std::move(*built) : nullptr;
}

// The names of these tests, removed again at the end.
class AddressRace : public ::testing::Test {
 protected:
  void name(const std::string& n, std::vector<std::string> addresses) {
    test::set_test_addresses(n, std::move(addresses));
    names_.push_back(n);
  }
  void TearDown() override {
    for (const std::string& n : names_) test::set_test_addresses(n, {});
  }

 private:
  std::vector<std::string> names_;
};

TEST_F(AddressRace, ADeadFirstAddressLosesToTheOtherFamily) {
  struct Case {
    const char* what;
    asio::ip::address dead, live;
  };
  const Case cases[] = {{"dead IPv6 first, live IPv4", V6, V4},
                        {"dead IPv4 first, live IPv6", V4, V6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Paths paths = dead_and_live(c.dead, c.live);
    ASSERT_TRUE(paths.server);
    name("both.test", {c.dead.to_string(), c.live.to_string()});
    // Far below the dead path's own time-out, far above the delay.
    auto client = client_with(5s);
    ASSERT_TRUE(client);
    const int before = test::open_handle_count();
    const Fetched got = fetch(*client, "http://both.test:" + std::to_string(paths.port) + "/x");
    EXPECT_EQ(got.body, c.live.to_string()) << got.failure;
    // The losing socket is closed; only the kept connection stays open,
    // and the server's end of it.
    EXPECT_EQ(test::open_handle_count(), before + 2);
  }
}

TEST_F(AddressRace, TheConnectionToAProxyIsRacedToo) {
  Paths paths = dead_and_live(V6, V4);
  ASSERT_TRUE(paths.server);
  name("proxy.test", {"::1", "127.0.0.1"});
  ProxyEntry proxy{"http", "proxy.test", paths.port, std::nullopt};
  auto client = client_with(5s, proxy);
  ASSERT_TRUE(client);
  // The naming server answers the forwarded request itself.
  const Fetched got = fetch(*client, "http://destination.invalid/x");
  EXPECT_EQ(got.body, "127.0.0.1") << got.failure;
}

TEST_F(AddressRace, WhenNoAddressConnectsTheTextIsTheLimitsOrTheLastAttempts) {
  const int before = test::open_handle_count();
  {
    // Both dead: the connect time limit ends the race.
    DeadPath dead_v4(tcp::endpoint(V4, 0));
    DeadPath dead_v6(tcp::endpoint(V6, dead_v4.port()));
    if (dead_v6.ok()) {
      name("dead.test", {"::1", "127.0.0.1"});
      auto client = client_with(1s);
      ASSERT_TRUE(client);
      const std::string u = "http://dead.test:" + std::to_string(dead_v4.port()) + "/x";
      EXPECT_EQ(fetch(*client, u).failure, "error sending request for url (" + u +
                                               "): error trying to connect: operation timed out");
    } else {
      ADD_FAILURE() << "the port is taken for IPv6";
    }
  }
  // Nothing is left open by the stopped attempts.
  EXPECT_EQ(test::open_handle_count(), before);
  {
    // Both refused: the one that ended last names the failure.
    std::uint16_t port = 0;
    {
      asio::io_context io;
      tcp::acceptor probe(io, tcp::endpoint(V4, 0));
      port = probe.local_endpoint().port();
    }
    name("refused.test", {"::1", "127.0.0.1"});
    auto client = client_with(5s);
    ASSERT_TRUE(client);
    const std::string u = "http://refused.test:" + std::to_string(port) + "/x";
    EXPECT_EQ(fetch(*client, u).failure,
              "error sending request for url (" + u +
                  "): error trying to connect: tcp connect error: " +
                  render_io_failure(IoFailure::from_system_code(ECONNREFUSED)));
  }
}

}  // namespace
}  // namespace quorrel
