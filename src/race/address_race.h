#pragma once
// The order and schedule of a host's connection attempts, as browsers and
// curl race them (Happy Eyeballs, RFC 8305): the addresses with their
// families interleaved, one attempt started at a time, the next one as soon
// as an attempt failed or after CONNECTION_ATTEMPT_DELAY without an answer,
// earlier attempts left running; the first attempt to connect wins and every
// other one is closed. Pure: no sockets and no clock. The driver (Asio's
// sockets and timers in net/tcp_race.*) feeds it events and does what each
// answer says.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quorrel {

// How long an attempt may go unanswered before the next one starts beside
// it. RFC 8305 recommends 250 ms; curl waits 200 ms, browsers 300 ms. Long
// enough that a healthy path's handshake (a round trip) usually answers
// first, so a working first address is rarely raced; short enough that a
// path that drops packets costs the user a fraction of a second.
inline constexpr std::chrono::milliseconds CONNECTION_ATTEMPT_DELAY{250};

enum class AddressFamily : std::uint8_t { Ipv4, Ipv6 };

// The order in which to try addresses given in the resolver's order: the
// families alternate, starting with the family of the resolver's first
// answer; within one family the resolver's order stays. Returns positions
// into `families`; e.g. 6 6 6 4 4 gives 0 3 1 4 2.
std::vector<std::size_t> race_order(std::span<const AddressFamily> families);

// How a race ended, once it has.
enum class RaceEnd : std::uint8_t {
  Running,    // not ended
  Connected,  // `winner` completed its handshake
  AllFailed,  // every attempt failed; `last_failed` ended last
  TimedOut,   // the connect time limit ended the race
  NoAddress,  // there was nothing to try
};

// What the driver does after an event, in this order: close the attempts
// in `close`, start the attempt `start`, then, when `arm_delay` is set,
// (re)start the delay timer, cancelling a wait still pending. `end` is how
// the race stands after the event.
struct RaceStep {
  std::vector<std::size_t> close;
  std::optional<std::size_t> start;
  bool arm_delay = false;
  RaceEnd end = RaceEnd::Running;
};

// The schedule of `count` attempts, numbered in the order they are tried
// (race_order's order). Every event about an attempt that is no longer
// running (closed by an earlier answer, or after the end) is ignored and
// answers an empty step, so late completions of closed sockets are
// harmless.
class AttemptRace {
 public:
  explicit AttemptRace(std::size_t count);

  // The first step; call once, first.
  RaceStep begin();
  // Attempt `i` failed (refused, unreachable, no socket to be had).
  RaceStep attempt_failed(std::size_t i);
  // Attempt `i` completed the TCP handshake.
  RaceStep attempt_connected(std::size_t i);
  // The delay timer of the last arm_delay ran out.
  RaceStep delay_elapsed();
  // The connect time limit (or the request's end) stops the race.
  RaceStep limit_ended();

  RaceEnd end() const { return end_; }
  // Valid after RaceEnd::Connected.
  std::size_t winner() const { return winner_; }
  // Valid after RaceEnd::AllFailed.
  std::size_t last_failed() const { return last_failed_; }
  bool running(std::size_t i) const { return i < state_.size() && state_[i] == State::Running; }

 private:
  enum class State : std::uint8_t { Waiting, Running, Failed, Closed, Won };
  // Starts the next waiting attempt into `step`, if one is left.
  void start_next(RaceStep& step);
  // Closes every running attempt into `step`.
  void close_running(RaceStep& step);

  std::vector<State> state_;
  std::size_t next_ = 0;     // the next attempt to start
  std::size_t running_ = 0;  // attempts started and not ended
  RaceEnd end_ = RaceEnd::Running;
  std::size_t winner_ = 0;
  std::size_t last_failed_ = 0;
};

}  // namespace quorrel
