/*
 * Runs run_setup_with on fake stages and fake windows, then checks the order of what happened and
 * the RunOutcome that comes back. logging_stages and logging_ui write into one EventLog per run,
 * and FakeClient adds an event when it is destroyed, so one list shows stages, windows and client
 * release together. The tests compare that list with one built from ALL_STAGES, or look up the
 * positions of single events in it. The log must outlive the stages, the windows and the client,
 * which hold references to it.
 */
#include "app/run_setup.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace quorrel {
namespace {

// Everything a run does, in the order it happened, from any thread.
class EventLog {
 public:
  void add(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  // Returns a copy taken under the lock, so a caller can walk it without holding the mutex while
  // another thread adds.
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

// Its destruction is what the tests look at; send and read_body succeed with nothing in them, and
// the fake fetch stages ignore the client they are given.
class FakeClient : public HttpClient {
 public:
  explicit FakeClient(EventLog& log) : log_(log) {}
  ~FakeClient() override { log_.add("client released"); }
  std::expected<ResponseHead, HttpFailure> send(std::string_view) override { return ResponseHead{}; }
  std::expected<void, HttpFailure> read_body(ByteBuffer&) override { return {}; }

 private:
  EventLog& log_;
};

// Positions start at 1, so 0 matches no stage and logging_stages lets each one succeed.
constexpr int NO_FAILURE = 0;

// Stages that log their calls; the one at position `failing` (1 to 7, never
// 2, which cannot fail) returns a SetupError naming itself.
Stages logging_stages(EventLog& log, int failing) {
  // Copied by value into the stages below, since they are called after this function has returned;
  // only the log is held by reference.
  auto fail = [failing](int position, const char* name) -> std::optional<SetupError> {
    if (position == failing) return SetupError{std::string(name) + " failed"};
    return std::nullopt;
  };
  Stages s;
  s.build_http_client = [&log, fail]() -> std::expected<std::unique_ptr<HttpClient>, SetupError> {
    // Logged before the failure check, here and in the stages below, so a failing stage still
    // appears as the last stage of its run.
    log.add("build_http_client");
    if (auto e = fail(1, "build_http_client")) return std::unexpected(*e);
    return std::make_unique<FakeClient>(log);
  };
  s.release_urls = [&log] {
    log.add("release_urls");
    return release_urls_for("https://example.test/base");
  };
  s.fetch_installer = [&log, fail](HttpClient&, const std::string& url)
      -> std::expected<ByteBuffer, SetupError> {
    log.add("fetch_installer " + url);
    if (auto e = fail(3, "fetch_installer")) return std::unexpected(*e);
    ByteBuffer b;
    // The length 2 leaves out the literal's end zero. The size turns up again in the event
    // "verify_installer 2 abc", which shows that the fetched bytes and checksum text are what
    // reaches the check.
    b.append(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>("MZ"), 2));
    return b;
  };
  s.fetch_checksum_text = [&log, fail](HttpClient&, const std::string& url)
      -> std::expected<std::string, SetupError> {
    log.add("fetch_checksum_text " + url);
    if (auto e = fail(4, "fetch_checksum_text")) return std::unexpected(*e);
    return std::string("abc");
  };
  s.verify_installer = [&log, fail](const ByteBuffer& bytes, const std::string& text)
      -> std::expected<void, SetupError> {
    log.add("verify_installer " + std::to_string(bytes.size()) + " " + text);
    if (auto e = fail(5, "verify_installer")) return std::unexpected(*e);
    return {};
  };
  s.stage_installer = [&log, fail](const ByteBuffer&) -> std::expected<StagedInstaller, SetupError> {
    log.add("stage_installer");
    if (auto e = fail(6, "stage_installer")) return std::unexpected(*e);
    return StagedInstaller{};
  };
  s.launch_installer = [&log, fail](StagedInstaller&) -> std::expected<void, SetupError> {
    log.add("launch_installer");
    if (auto e = fail(7, "launch_installer")) return std::unexpected(*e);
    return {};
  };
  return s;
}

// Windows that log; the progress "dialog" waits for the flag like the real
// one's timer does.
SetupUi logging_ui(EventLog& log, bool user_closes_progress_at_once = false) {
  SetupUi ui;
  ui.show_confirmation_box = [&log] { log.add("confirmation box"); };
  // Unless the user closes it, the loop ends only once the flag is set. run_setup_with therefore
  // has to show this dialog on another thread than the one that sets the flag; on the same thread
  // the run would hang here.
  ui.progress = [&log, user_closes_progress_at_once](DoneFlagRef flag) {
    log.add("progress shown");
    if (!user_closes_progress_at_once) {
      while (!flag->is_set()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      log.add("progress saw done");
    }
    flag.reset();
    log.add("progress ended");
  };
  ui.show_error_box = [&log](std::string_view text) { log.add("error box: " + std::string(text)); };
  return ui;
}

// In the order of the positions: stage n stands at index n - 1. The tests cut their expected lists
// by these indexes, so a new or moved stage changes the cuts too.
const std::vector<std::string> ALL_STAGES = {
    "build_http_client",
    "release_urls",
    "fetch_installer https://example.test/base/QuorrelClient-Setup.exe",
    "fetch_checksum_text https://example.test/base/QuorrelClient-Setup.exe.sha256",
    "verify_installer 2 abc",
    "stage_installer",
    "launch_installer",
};

// The dialog runs beside the stages, so where its events fall among theirs can differ from run to
// run; dropping them leaves a fixed order. rfind with position 0 tests for a prefix.
std::vector<std::string> without_progress_events(const std::vector<std::string>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    if (e.rfind("progress", 0) != 0) out.push_back(e);
  }
  return out;
}

TEST(RunSetup, FirstFailingStageEndsTheRunWithItsText) {
  for (int failing : {1, 3, 4, 5, 6, 7}) {
    EventLog log;
    RunOutcome outcome = run_setup_with(logging_stages(log, failing), logging_ui(log));
    // Cuts off what follows the stage's name: 3 takes index 2 and gives "fetch_installer".
    // "build_http_client" has no space, so find gives npos and the whole string stays.
    const std::string name = ALL_STAGES[failing - 1].substr(0, ALL_STAGES[failing - 1].find(' '));

    std::vector<std::string> expected = {"confirmation box"};
    // The failing stage is included and nothing after it: 3 adds build_http_client, release_urls
    // and the installer fetch.
    expected.insert(expected.end(), ALL_STAGES.begin(), ALL_STAGES.begin() + failing);
    // When stage 1 fails no client was made, so there is none to release.
    if (failing != 1) expected.push_back("client released");
    const std::string text = "Couldn't download Quorrel Client:\n\n" + name + " failed";
    expected.push_back("error box: " + text);

    EXPECT_EQ(without_progress_events(log.events()), expected) << "failing stage " << failing;
    EXPECT_EQ(outcome.exit_status, 1);
    EXPECT_EQ(outcome.failure_text, text);
  }
}

// With a publisher key: the signature stages come between the checksum check
// and staging. `failing` names the stage that fails ("" for none).
TEST(RunSetup, SignatureStagesRunAfterTheChecksumHeldAndBeforeStaging) {
  struct Case {
    std::string failing;
    std::vector<std::string> after_checksum;  // the events after fetch_checksum_text
  } cases[] = {
      {"", {"verify_installer 2 abc",
            "fetch_signature_file https://example.test/base/QuorrelClient-Setup.exe.minisig",
            "verify_signature 2 sig", "stage_installer", "launch_installer"}},
      // A checksum mismatch: the signature is not even fetched.
      {"verify_installer", {"verify_installer 2 abc"}},
      {"fetch_signature_file",
       {"verify_installer 2 abc",
        "fetch_signature_file https://example.test/base/QuorrelClient-Setup.exe.minisig"}},
      {"verify_signature",
       {"verify_installer 2 abc",
        "fetch_signature_file https://example.test/base/QuorrelClient-Setup.exe.minisig",
        "verify_signature 2 sig"}},
  };
  for (const Case& c : cases) {
    EventLog log;
    // The checksum failure comes from the shared stages, at position 5; the two signature failures
    // come from the lambdas set below.
    Stages stages = logging_stages(log, c.failing == "verify_installer" ? 5 : NO_FAILURE);
    // logging_stages leaves both signature stages unset, and the other tests expect a run without
    // them; setting them here is what adds them to the run.
    stages.fetch_signature_file = [&log, &c](HttpClient&, const std::string& url)
        -> std::expected<std::string, SetupError> {
      log.add("fetch_signature_file " + url);
      if (c.failing == "fetch_signature_file") return std::unexpected(SetupError{"fetch failed"});
      return std::string("sig");
    };
    stages.verify_signature = [&log, &c](const ByteBuffer& bytes, const std::string& file)
        -> std::expected<void, SetupError> {
      log.add("verify_signature " + std::to_string(bytes.size()) + " " + file);
      if (c.failing == "verify_signature") return std::unexpected(SetupError{"verify failed"});
      return {};
    };
    RunOutcome outcome = run_setup_with(stages, logging_ui(log));

    std::vector<std::string> expected = {"confirmation box"};
    // Four entries, up to and including fetch_checksum_text; the case's own list goes on from
    // there.
    expected.insert(expected.end(), ALL_STAGES.begin(), ALL_STAGES.begin() + 4);
    expected.insert(expected.end(), c.after_checksum.begin(), c.after_checksum.end());
    expected.push_back("client released");
    if (!c.failing.empty()) {
      const std::string text = c.failing == "verify_installer" ? "verify_installer failed"
                               : c.failing == "fetch_signature_file" ? "fetch failed"
                                                                     : "verify failed";
      expected.push_back("error box: Couldn't download Quorrel Client:\n\n" + text);
    }
    EXPECT_EQ(without_progress_events(log.events()), expected) << c.failing;
    EXPECT_EQ(outcome.exit_status, c.failing.empty() ? 0 : 1) << c.failing;
  }
}

TEST(RunSetup, EndOfRunOrderAfterSuccessAndFailure) {
  for (int failing : {NO_FAILURE, 3, 7}) {
    EventLog log;
    RunOutcome outcome = run_setup_with(logging_stages(log, failing), logging_ui(log));
    auto events = log.events();
    // Index of the first event that starts with the prefix, or -1 when there is none. As -1 is
    // below each index, the presence of "client released" is asserted before its order is
    // compared.
    auto at = [&](std::string_view prefix) {
      for (std::size_t i = 0; i < events.size(); ++i) {
        if (events[i].rfind(prefix, 0) == 0) return static_cast<long>(i);
      }
      return -1L;
    };
    // Client released, then the flag seen by the dialog, then the thread
    // ended, then (after a failure) the box.
    ASSERT_GE(at("client released"), 0);
    EXPECT_LT(at("confirmation box"), at("progress shown"));
    EXPECT_LT(at("client released"), at("progress saw done")) << failing;
    EXPECT_LT(at("progress saw done"), at("progress ended"));
    if (failing == NO_FAILURE) {
      EXPECT_EQ(at("error box"), -1);
      EXPECT_EQ(outcome.exit_status, 0);
      EXPECT_FALSE(outcome.failure_text.has_value());
    } else {
      EXPECT_LT(at("progress ended"), at("error box"));
      EXPECT_EQ(at("error box"), static_cast<long>(events.size()) - 1);
    }
  }
}

// The dialog returns at once here, and the run must neither stop nor report an error: the stages
// go on through the launch, the client is released and the exit status is 0.
TEST(RunSetup, StagesRunOnWhenTheUserClosedTheProgressDialogEarly) {
  EventLog log;
  RunOutcome outcome = run_setup_with(logging_stages(log, NO_FAILURE), logging_ui(log, true));
  auto events = without_progress_events(log.events());
  std::vector<std::string> expected = {"confirmation box"};
  expected.insert(expected.end(), ALL_STAGES.begin(), ALL_STAGES.end());
  expected.push_back("client released");
  EXPECT_EQ(events, expected);
  EXPECT_EQ(outcome.exit_status, 0);
}

}  // namespace
}  // namespace quorrel
