/*
 * Checks the parts of staging that receive their system calls as function arguments, along with
 * the joining of directory and file name. Two fakes answer from a queue of scripted outcomes and
 * log the size passed to each call, so a test can compare both the result and the exact sequence
 * of requests. The callables they hand out point back to the fake, which must therefore outlive
 * them.
 */
#include "handoff/staging.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

namespace quorrel {
namespace {

// A fake temporary-directory call: answers a script of (returned, error)
// pairs and records the room offered each time.
struct FakeTempQuery {
  // The two values one call reports: the returned length and the error code that goes with it.
  struct Answer {
    std::uint32_t returned;
    std::uint32_t error;
  };
  std::u16string directory;
  std::deque<Answer> script;
  std::vector<std::uint32_t> rooms;

  TempPathQuery query() {
    return [this](std::uint32_t room, char16_t* buffer) {
      rooms.push_back(room);
      // The script needs an answer for every call that is made; taking the front of an empty deque
      // is undefined.
      Answer a = script.front();
      script.pop_front();
      // Copies only when the answer claims to fit. An answer of 700 for a room of 512 leaves the
      // buffer untouched, as does 512 for 512.
      if (a.returned < room && a.returned <= directory.size()) {
        std::copy(directory.begin(), directory.begin() + a.returned, buffer);
      }
      return TempPathCall{a.returned, a.error};
    };
  }
};

TEST(TempDirectoryQuery, LengthProtocol) {
  const std::u16string dir = u"C:\\Users\\me\\AppData\\Local\\Temp\\";
  const auto n = static_cast<std::uint32_t>(dir.size());
  // In the case names k is the returned length and n the room offered, unlike the constant n
  // above, which is the directory's length of 31. An answer of 700 makes the next room exactly
  // 700, while 512 in a room of 512 with error 122 leads to 1024, then 2048.
  struct Case {
    std::string name;
    std::deque<FakeTempQuery::Answer> script;
    std::vector<std::uint32_t> rooms;
    bool succeeds;
  } cases[] = {
      {"fits at once", {{n, 0}}, {512}, true},
      {"k > n asks again with room k", {{700, 0}, {n, 0}}, {512, 700}, true},
      {"k = n with 122 doubles", {{512, 122}, {1024, 122}, {n, 0}}, {512, 1024, 2048}, true},
      {"k = n with another error fails", {{512, 5}}, {512}, false},
      {"k = 0 with an error fails", {{0, 5}}, {512}, false},
      {"k = 0 without an error is an empty directory", {{0, 0}}, {512}, true},
  };
  for (Case& c : cases) {
    FakeTempQuery fake{dir, c.script, {}};
    auto result = query_temp_directory(fake.query());
    EXPECT_EQ(result.has_value(), c.succeeds) << c.name;
    // Comparing the rooms also fixes the number of calls: a failing case must stop after its first
    // one.
    EXPECT_EQ(fake.rooms, c.rooms) << c.name;
    // The zero-length answer succeeds too, but its result is not the scripted directory, so there
    // is nothing to compare.
    if (c.succeeds && c.name != "k = 0 without an error is an empty directory") {
      EXPECT_EQ(*result, dir) << c.name;
    }
  }
}

TEST(TempDirectoryQuery, KeepsUnpairedSurrogatesAsReturned) {
  // The hex escape ends at 'm', which is no hex digit, leaving a lone high surrogate. A round trip
  // through strict UTF-8 could not preserve it.
  const std::u16string dir = u"C:\\T\xD800mp\\";
  FakeTempQuery fake{dir, {{static_cast<std::uint32_t>(dir.size()), 0}}, {}};
  auto result = query_temp_directory(fake.query());
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, dir);
}

TEST(StagingPath, OneSeparatorBetweenDirectoryAndName) {
  struct Case {
    std::u16string dir;
    std::u16string expected;
  } cases[] = {
      {u"C:\\Temp\\", u"C:\\Temp\\QuorrelClient-Setup.exe"},
      {u"C:\\Temp", u"C:\\Temp\\QuorrelClient-Setup.exe"},
      {u"C:/Temp/", u"C:/Temp/QuorrelClient-Setup.exe"},
      {u"", u"QuorrelClient-Setup.exe"},
  };
  // A trailing slash of either kind counts as the separator, so only "C:\Temp" gains the
  // backslash. An empty directory gives the bare name, not a path from the drive's root.
  for (const Case& c : cases) {
    EXPECT_EQ(join_staging_path<char16_t>(c.dir, u"QuorrelClient-Setup.exe", u'\\'), c.expected);
  }
}

// A fake write call that follows a script of outcomes and records each call.
struct FakeWriter {
  // A failure takes precedence over accept. A default step has no failure and accepts whatever is
  // offered.
  struct Step {
    std::optional<IoFailure> failure;
    std::uint32_t accept = UINT32_MAX;  // at most this many bytes
  };
  explicit FakeWriter(std::deque<Step> steps = {}) : script(std::move(steps)) {}

  std::deque<Step> script;
  std::vector<std::uint8_t> file;
  std::vector<std::uint32_t> lengths;

  WriteCall call() {
    return [this](const std::uint8_t* data, std::uint32_t length)
               -> std::expected<std::uint32_t, IoFailure> {
      // Logged before the outcome is known, so failed calls count as well.
      lengths.push_back(length);
      // Once the script runs out, each further call accepts everything, so a script lists only the
      // unusual steps.
      Step step = script.empty() ? Step{} : script.front();
      if (!script.empty()) script.pop_front();
      if (step.failure) return std::unexpected(*step.failure);
      std::uint32_t n = std::min(length, step.accept);
      file.insert(file.end(), data, data + n);
      return n;
    };
  }
};

TEST(WriteAllBytes, PartialWritesInterruptedRetryAndFailures) {
  std::vector<std::uint8_t> bytes(1000);
  // The pattern repeats only every 256 bytes, so a piece repeated or skipped at the offsets used
  // below would show in the comparison.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);

  {  // partial counts advance through the buffer in order
    // Accepting 300 leaves 700, and accepting 1 more leaves 699, which the default step takes
    // whole.
    FakeWriter w{{{std::nullopt, 300}, {std::nullopt, 1}, {}}};
    ASSERT_TRUE(write_all_bytes(bytes, w.call()).has_value());
    EXPECT_EQ(w.file, bytes);
    EXPECT_EQ(w.lengths, (std::vector<std::uint32_t>{1000, 700, 699}));
  }
  {  // an interrupted call is issued again for the same bytes
    // The interrupted call consumed nothing, so 1000 is asked for twice; accepting 400 then leaves
    // 600.
    FakeWriter w{{{IoFailure::from_kind(IoKind::Interrupted)}, {std::nullopt, 400}, {}}};
    ASSERT_TRUE(write_all_bytes(bytes, w.call()).has_value());
    EXPECT_EQ(w.file, bytes);
    EXPECT_EQ(w.lengths, (std::vector<std::uint32_t>{1000, 1000, 600}));
  }
  {  // zero bytes written ends it with the write-zero text
    // The first call takes 10 bytes and the second takes none. Stopping there avoids an endless
    // loop on a target that accepts nothing.
    FakeWriter w{{{std::nullopt, 10}, {std::nullopt, 0}}};
    auto result = write_all_bytes(bytes, w.call());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), IoKind::WriteZero);
    EXPECT_EQ(render_io_failure(result.error()), "failed to write whole buffer");
    EXPECT_EQ(w.lengths.size(), 2u);
  }
  {  // any other failure ends it with that failure, no retry
    FakeWriter w{{{IoFailure::fixed(IoKind::StorageFull, "disk full")}}};
    auto result = write_all_bytes(bytes, w.call());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(render_io_failure(result.error()), "disk full");
    EXPECT_EQ(w.lengths.size(), 1u);
  }
  {  // an empty buffer makes no call
    FakeWriter w;
    EXPECT_TRUE(write_all_bytes({}, w.call()).has_value());
    EXPECT_TRUE(w.lengths.empty());
  }
  {  // no call asks for more than the cap
    // Three full pieces of 256 make 768, leaving 232 for the last call.
    FakeWriter w;
    ASSERT_TRUE(write_all_bytes(bytes, w.call(), 256).has_value());
    EXPECT_EQ(w.lengths, (std::vector<std::uint32_t>{256, 256, 256, 232}));
    EXPECT_EQ(w.file, bytes);
  }
}

}  // namespace
}  // namespace quorrel
