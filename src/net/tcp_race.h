#pragma once
// The TCP connect of a connection: the host's addresses raced on real
// sockets by the schedule of race/address_race.h. Every attempt has a
// socket of its own; the winner's moves into the connection, every other
// one is closed the moment the race is decided, and nothing is left behind
// when the race is stopped.

#include <asio.hpp>

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include "errors/http_failure.h"
#include "race/address_race.h"

namespace quorrel {

// One race, shared by the coroutine that runs it and the completions of its
// sockets and timer (worker thread only). Hold it in a shared_ptr.
class TcpRace : public std::enable_shared_from_this<TcpRace> {
 public:
  // `endpoints` in the resolver's order; `delay` is the connection attempt
  // delay (tests lengthen it to show what does not wait for it).
  TcpRace(asio::io_context& io, std::vector<asio::ip::tcp::endpoint> endpoints,
          std::chrono::milliseconds delay = CONNECTION_ATTEMPT_DELAY);
  TcpRace(const TcpRace&) = delete;
  TcpRace& operator=(const TcpRace&) = delete;

  // Runs the race to its end. On success the winning socket is moved into
  // `out` (with Nagle's algorithm off) and its address returned. Otherwise
  // the cause after "error trying to connect": the failure of the attempt
  // that ended last ("tcp connect error" or "tcp open error" with its I/O
  // text), "tcp connect error: Network unreachable" without addresses, or
  // nothing when stop() ended the race (the caller knows why).
  asio::awaitable<std::expected<asio::ip::tcp::endpoint, std::vector<CauseLink>>> run(
      asio::ip::tcp::socket& out);

  // Ends the race now (the connect time limit, an abandoned request):
  // every socket is closed; run() returns. Harmless after the end.
  void stop();

 private:
  void apply(RaceStep step);
  void start(std::size_t i);
  void arm_delay();
  void failed(std::size_t i, std::vector<CauseLink> cause);
  void finish();

  asio::io_context& io_;
  std::vector<asio::ip::tcp::endpoint> order_;  // in the order of attempts
  std::chrono::milliseconds delay_;
  AttemptRace race_;
  std::vector<std::optional<asio::ip::tcp::socket>> sockets_;
  asio::steady_timer delay_timer_;
  // Tells a stale delay completion (one already queued when the timer was
  // armed again) from the current one.
  std::uint64_t delay_generation_ = 0;
  // Cancelled once at the end, to wake run().
  asio::steady_timer ended_;
  std::vector<CauseLink> last_failure_;
};

}  // namespace quorrel
