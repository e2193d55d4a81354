// The order and schedule of connection attempts, fed events by hand.

#include "race/address_race.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <vector>

namespace quorrel {
namespace {

constexpr AddressFamily V4 = AddressFamily::Ipv4;
constexpr AddressFamily V6 = AddressFamily::Ipv6;

TEST(RaceOrder, FamiliesAlternateFromTheFirstAnswersFamilyKeepingTheResolversOrderWithin) {
  struct Case {
    std::vector<AddressFamily> families;
    std::vector<std::size_t> order;
  };
  const Case cases[] = {
      {{}, {}},
      {{V6}, {0}},
      {{V4, V4}, {0, 1}},
      {{V6, V4}, {0, 1}},
      {{V4, V6}, {0, 1}},
      {{V6, V6, V6, V4, V4}, {0, 3, 1, 4, 2}},
      {{V4, V4, V4, V6}, {0, 3, 1, 2}},
      {{V4, V6, V6, V6}, {0, 1, 2, 3}},
      {{V6, V6, V4, V6, V4, V4, V4}, {0, 2, 1, 4, 3, 5, 6}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(race_order(c.families), c.order) << "for " << c.families.size() << " addresses";
  }
}

// One step as expected: what to close, what to start, whether to arm the
// delay, how the race stands.
void expect_step(const RaceStep& step, std::vector<std::size_t> close,
                 std::optional<std::size_t> start, bool arm, RaceEnd end) {
  EXPECT_EQ(step.close, close);
  EXPECT_EQ(step.start, start);
  EXPECT_EQ(step.arm_delay, arm);
  EXPECT_EQ(step.end, end);
}

constexpr RaceEnd RUNNING = RaceEnd::Running;

TEST(AttemptRace, OneAddressIsOneAttemptWithoutDelay) {
  {
    AttemptRace race(1);
    expect_step(race.begin(), {}, 0, false, RUNNING);
    expect_step(race.delay_elapsed(), {}, std::nullopt, false, RUNNING);
    expect_step(race.attempt_failed(0), {}, std::nullopt, false, RaceEnd::AllFailed);
    EXPECT_EQ(race.last_failed(), 0u);
  }
  {
    AttemptRace race(1);
    race.begin();
    expect_step(race.limit_ended(), {0}, std::nullopt, false, RaceEnd::TimedOut);
  }
  {
    AttemptRace race(1);
    race.begin();
    expect_step(race.attempt_connected(0), {}, std::nullopt, false, RaceEnd::Connected);
    EXPECT_EQ(race.winner(), 0u);
  }
}

TEST(AttemptRace, NothingToTryEndsAtOnce) {
  AttemptRace race(0);
  expect_step(race.begin(), {}, std::nullopt, false, RaceEnd::NoAddress);
  expect_step(race.delay_elapsed(), {}, std::nullopt, false, RaceEnd::NoAddress);
}

TEST(AttemptRace, EachDelayStartsTheNextLeavingEarlierAttemptsRunningAndTheFirstToConnectWins) {
  AttemptRace race(3);
  expect_step(race.begin(), {}, 0, true, RUNNING);
  expect_step(race.delay_elapsed(), {}, 1, true, RUNNING);
  // The last attempt needs no timer after it.
  expect_step(race.delay_elapsed(), {}, 2, false, RUNNING);
  expect_step(race.delay_elapsed(), {}, std::nullopt, false, RUNNING);
  EXPECT_TRUE(race.running(0));
  EXPECT_TRUE(race.running(1));
  EXPECT_TRUE(race.running(2));
  // The middle one answers first: both others are closed at once.
  expect_step(race.attempt_connected(1), {0, 2}, std::nullopt, false, RaceEnd::Connected);
  EXPECT_EQ(race.winner(), 1u);
  EXPECT_FALSE(race.running(0));
  EXPECT_FALSE(race.running(2));
}

TEST(AttemptRace, AFailureStartsTheNextAtOnceAndWinningClosesOnlyWhatRuns) {
  AttemptRace race(4);
  race.begin();
  // Refused before the delay: the next starts now, with a fresh delay.
  expect_step(race.attempt_failed(0), {}, 1, true, RUNNING);
  expect_step(race.delay_elapsed(), {}, 2, true, RUNNING);
  // Attempt 3 never started: nothing to close for it.
  expect_step(race.attempt_connected(2), {1}, std::nullopt, false, RaceEnd::Connected);
}

TEST(AttemptRace, WhenAllFailTheAttemptThatEndedLastIsReported) {
  AttemptRace race(3);
  race.begin();
  race.delay_elapsed();  // 1 starts
  // 1 fails first and 2 takes its place; then 2, and 0 last.
  expect_step(race.attempt_failed(1), {}, 2, false, RUNNING);
  expect_step(race.attempt_failed(2), {}, std::nullopt, false, RUNNING);
  expect_step(race.attempt_failed(0), {}, std::nullopt, false, RaceEnd::AllFailed);
  EXPECT_EQ(race.last_failed(), 0u);
}

TEST(AttemptRace, TheLimitClosesEveryRunningAttemptAndStartsNoMore) {
  AttemptRace race(3);
  race.begin();
  race.delay_elapsed();
  expect_step(race.limit_ended(), {0, 1}, std::nullopt, false, RaceEnd::TimedOut);
  expect_step(race.delay_elapsed(), {}, std::nullopt, false, RaceEnd::TimedOut);
}

TEST(AttemptRace, EventsAfterTheEndOrForClosedAttemptsChangeNothing) {
  AttemptRace race(3);
  race.begin();
  race.delay_elapsed();
  race.delay_elapsed();
  race.attempt_connected(2);
  // The closed sockets' connects complete late, some with success.
  expect_step(race.attempt_failed(0), {}, std::nullopt, false, RaceEnd::Connected);
  expect_step(race.attempt_connected(1), {}, std::nullopt, false, RaceEnd::Connected);
  expect_step(race.attempt_connected(2), {}, std::nullopt, false, RaceEnd::Connected);
  expect_step(race.limit_ended(), {}, std::nullopt, false, RaceEnd::Connected);
  EXPECT_EQ(race.winner(), 2u);
  // An attempt not started yet is not running either.
  AttemptRace fresh(2);
  fresh.begin();
  expect_step(fresh.attempt_connected(1), {}, std::nullopt, false, RUNNING);
  expect_step(fresh.attempt_failed(1), {}, std::nullopt, false, RUNNING);
  EXPECT_EQ(fresh.end(), RUNNING);
}

}  // namespace
}  // namespace quorrel
