/*
 * Turns connection events into instructions for the driver, as a small state machine. Each event
 * method returns a RaceStep saying what to close, what to start and whether to arm the delay. A
 * slot in state_ goes from Waiting to Running, then to Failed, Closed or Won, and never back. Once
 * end_ leaves Running, later events change nothing and only report how the race ended.
 */
#include "race/address_race.h"

namespace quorrel {

std::vector<std::size_t> race_order(std::span<const AddressFamily> families) {
  std::vector<std::size_t> first_family, other_family;
  // An empty list never enters the loop, so front() is not called without an element.
  for (std::size_t i = 0; i < families.size(); ++i)
    (families[i] == families.front() ? first_family : other_family).push_back(i);
  std::vector<std::size_t> order;
  order.reserve(families.size());
  // When one family runs out, the rest of the other follows in order: 4 4 4 6 gives 0 3 1 2.
  for (std::size_t k = 0; k < first_family.size() || k < other_family.size(); ++k) {
    if (k < first_family.size()) order.push_back(first_family[k]);
    if (k < other_family.size()) order.push_back(other_family[k]);
  }
  return order;
}

AttemptRace::AttemptRace(std::size_t count) : state_(count, State::Waiting) {}

void AttemptRace::start_next(RaceStep& step) {
  if (next_ >= state_.size()) return;
  state_[next_] = State::Running;
  ++running_;
  step.start = next_;
  ++next_;
  // The timer only matters while someone is left to start after this one.
  step.arm_delay = next_ < state_.size();
}

void AttemptRace::close_running(RaceStep& step) {
  for (std::size_t i = 0; i < state_.size(); ++i) {
    if (state_[i] != State::Running) continue;
    state_[i] = State::Closed;
    step.close.push_back(i);
  }
  running_ = 0;
}

RaceStep AttemptRace::begin() {
  RaceStep step;
  if (state_.empty())
    end_ = RaceEnd::NoAddress;
  else
    start_next(step);
  step.end = end_;
  return step;
}

RaceStep AttemptRace::attempt_failed(std::size_t i) {
  RaceStep step;
  if (end_ == RaceEnd::Running && running(i)) {
    state_[i] = State::Failed;
    --running_;
    last_failed_ = i;
    // A failure frees its place at once: waiting for the delay would only
    // keep the user waiting.
    start_next(step);
    // start_next has already raised running_ if an attempt was left, so zero means nothing runs
    // and nothing waits.
    if (running_ == 0) end_ = RaceEnd::AllFailed;
  }
  step.end = end_;
  return step;
}

RaceStep AttemptRace::attempt_connected(std::size_t i) {
  RaceStep step;
  if (end_ == RaceEnd::Running && running(i)) {
    // Marked Won before close_running, which closes every slot still Running, so the winner is not
    // listed for closing.
    state_[i] = State::Won;
    --running_;
    winner_ = i;
    close_running(step);
    end_ = RaceEnd::Connected;
  }
  step.end = end_;
  return step;
}

RaceStep AttemptRace::delay_elapsed() {
  RaceStep step;
  if (end_ == RaceEnd::Running) start_next(step);
  step.end = end_;
  return step;
}

RaceStep AttemptRace::limit_ended() {
  RaceStep step;
  if (end_ == RaceEnd::Running) {
    close_running(step);
    end_ = RaceEnd::TimedOut;
  }
  step.end = end_;
  return step;
}

}  // namespace quorrel
