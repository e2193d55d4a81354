// The TCP race on real loopback sockets, natively and under Wine. A dead
// path is a listener with a backlog of 0 that never accepts, its one place
// taken by a connection of its own: further connects to it get no answer
// (their SYNs are dropped), as on a path that loses packets. A live server
// is a listener that never accepts either, but has room: the handshake
// completes in the system. No test measures time; a guard stops a race that
// goes on too long, and the race must not have needed it.

#include "net/tcp_race.h"

#include <gtest/gtest.h>

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "errors/http_failure.h"
#include "errors/io_failure.h"
#include "net/fault.h"
#include "support/open_handles.h"

namespace quorrel {
namespace {

using asio::ip::tcp;
using namespace std::chrono_literals;

const tcp::endpoint V4_LOOPBACK(asio::ip::address_v4::loopback(), 0);
const tcp::endpoint V6_LOOPBACK(asio::ip::address_v6::loopback(), 0);

// A listener that completes handshakes without accepting.
struct LiveServer {
  LiveServer(asio::io_context& io, const tcp::endpoint& at) : acceptor(io, at) {}
  tcp::endpoint endpoint() const { return acceptor.local_endpoint(); }
  tcp::acceptor acceptor;
};

// A listener whose queue is full: connects to it hang.
struct DeadPath {
  DeadPath(asio::io_context& io, const tcp::endpoint& at) : acceptor(io), filler(io) {
    acceptor.open(at.protocol());
    acceptor.bind(at);
    acceptor.listen(0);
    filler.connect(acceptor.local_endpoint());
  }
  tcp::endpoint endpoint() const { return acceptor.local_endpoint(); }
  tcp::acceptor acceptor;
  tcp::socket filler;
};

// An address where nothing listens: connects are refused (RST).
tcp::endpoint refusing(asio::io_context& io, const tcp::endpoint& at) {
  tcp::acceptor once(io, at);
  return once.local_endpoint();
}

struct RaceResult {
  std::expected<tcp::endpoint, std::vector<CauseLink>> won;
  bool guard_fired = false;
  // The winner's socket; closed otherwise.
  std::unique_ptr<tcp::socket> socket;
};

// Runs one race on `io` to its end, and not a moment longer: a socket the
// race left open would still be there to count (and could otherwise keep
// the loop running for its whole time-out). The guard stops it as the
// connect time limit would.
RaceResult run_race(asio::io_context& io, std::vector<tcp::endpoint> endpoints,
                    std::chrono::milliseconds delay = CONNECTION_ATTEMPT_DELAY,
                    std::chrono::milliseconds guard = 20s) {
  auto race = std::make_shared<TcpRace>(io, std::move(endpoints), delay);
  RaceResult result{std::unexpected(std::vector<CauseLink>{}), false,
                    std::make_unique<tcp::socket>(io)};
  asio::steady_timer guard_timer(io, guard);
  guard_timer.async_wait([&](const asio::error_code& ec) {
    if (ec) return;
    result.guard_fired = true;
    race->stop();
  });
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        result.won = co_await race->run(*result.socket);
        guard_timer.cancel();
        io.stop();
      },
      asio::detached);
  io.restart();
  io.run();
  return result;
}

std::string cause_text(const std::vector<CauseLink>& cause) {
  HttpFailure f;
  f.cause = cause;
  return render_http_failure(f);
}

TEST(TcpRace, ADeadPathLosesToTheOtherFamilyWhicheverComesFirst) {
  for (const bool dead_v6 : {true, false}) {
    SCOPED_TRACE(dead_v6 ? "dead IPv6, live IPv4" : "dead IPv4, live IPv6");
    asio::io_context io;
    DeadPath dead(io, dead_v6 ? V6_LOOPBACK : V4_LOOPBACK);
    LiveServer live(io, dead_v6 ? V4_LOOPBACK : V6_LOOPBACK);
    RaceResult r = run_race(io, {dead.endpoint(), live.endpoint()});
    ASSERT_TRUE(r.won) << cause_text(r.won.error());
    EXPECT_FALSE(r.guard_fired);
    EXPECT_EQ(*r.won, live.endpoint());
    EXPECT_EQ(r.socket->remote_endpoint(), live.endpoint());
  }
}

TEST(TcpRace, ASecondAddressOfTheSameFamilyGetsItsTurnWhenTheFirstIsDead) {
  for (const tcp::endpoint& family : {V4_LOOPBACK, V6_LOOPBACK}) {
    SCOPED_TRACE(family.address().to_string());
    asio::io_context io;
    DeadPath dead(io, family);
    LiveServer live(io, family);
    RaceResult r = run_race(io, {dead.endpoint(), live.endpoint()});
    ASSERT_TRUE(r.won) << cause_text(r.won.error());
    EXPECT_EQ(*r.won, live.endpoint());
  }
}

TEST(TcpRace, ARefusedAttemptStartsTheNextAtOnce) {
  // With a delay far beyond the guard, only the refusal can start the next
  // attempt in time.
  asio::io_context io;
  const tcp::endpoint refused = refusing(io, V6_LOOPBACK);
  LiveServer live(io, V4_LOOPBACK);
  RaceResult r = run_race(io, {refused, live.endpoint()}, 1h, 20s);
  ASSERT_TRUE(r.won) << cause_text(r.won.error());
  EXPECT_FALSE(r.guard_fired);
  EXPECT_EQ(*r.won, live.endpoint());
}

TEST(TcpRace, WhenEveryAddressFailsTheTextIsTheLastOnes) {
  asio::io_context io;
  {
    // Both refused; the second ends last.
    RaceResult r = run_race(io, {refusing(io, V6_LOOPBACK), refusing(io, V4_LOOPBACK)});
    ASSERT_FALSE(r.won);
    EXPECT_FALSE(r.guard_fired);
    EXPECT_EQ(cause_text(r.won.error()),
              "error sending request: tcp connect error: " +
                  render_io_failure(IoFailure::from_system_code(asio::error::connection_refused)));
    EXPECT_FALSE(r.socket->is_open());
  }
  {
    RaceResult r = run_race(io, {});
    ASSERT_FALSE(r.won);
    EXPECT_EQ(cause_text(r.won.error()),
              "error sending request: tcp connect error: Network unreachable");
  }
}

TEST(TcpRace, EveryLosingAndStoppedSocketIsClosed) {
  asio::io_context io;
  DeadPath dead_v6(io, V6_LOOPBACK);
  DeadPath dead_v4(io, V4_LOOPBACK);
  LiveServer live(io, V4_LOOPBACK);
  const tcp::endpoint refused = refusing(io, V6_LOOPBACK);
  // A first race makes what the event loop makes once (its reactor, and on
  // Windows its timer thread); from here on only sockets come and go.
  ASSERT_TRUE(run_race(io, {dead_v6.endpoint(), refused, live.endpoint()}).won);
  const int before = test::open_handle_count();
  if (before < 0) GTEST_SKIP() << "the system does not count this process's handles";
  {
    // Three attempts hang or fail before the fourth connects.
    RaceResult r = run_race(io, {dead_v6.endpoint(), dead_v4.endpoint(), refused, live.endpoint()});
    ASSERT_TRUE(r.won) << cause_text(r.won.error());
    EXPECT_EQ(*r.won, live.endpoint());
    // The winner alone is open.
    EXPECT_EQ(test::open_handle_count(), before + 1);
  }
  EXPECT_EQ(test::open_handle_count(), before);
  {
    // Nothing answers: the limit stops the race and closes both.
    RaceResult r =
        run_race(io, {dead_v6.endpoint(), dead_v4.endpoint()}, CONNECTION_ATTEMPT_DELAY, 1500ms);
    EXPECT_TRUE(r.guard_fired);
    ASSERT_FALSE(r.won);
    EXPECT_TRUE(r.won.error().empty());
    EXPECT_FALSE(r.socket->is_open());
    EXPECT_EQ(test::open_handle_count(), before);
  }
}

}  // namespace
}  // namespace quorrel
