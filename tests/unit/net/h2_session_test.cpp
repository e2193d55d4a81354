// The HTTP/2 session on frames written by hand (no network).

#include "net/h2_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "support/h2_frames.h"

namespace quorrel {
namespace {

using test::h2_frame;

// The server's SETTINGS and a GOAWAY (NO_ERROR unless `code` says otherwise)
// naming `last` as its last processed stream.
std::vector<std::uint8_t> settings_and_goaway(std::uint32_t last, std::uint8_t code = 0) {
  std::vector<std::uint8_t> bytes = h2_frame(4, 0, {});
  const auto goaway =
      h2_frame(7, 0,
            {static_cast<std::uint8_t>(last >> 24), static_cast<std::uint8_t>(last >> 16),
             static_cast<std::uint8_t>(last >> 8), static_cast<std::uint8_t>(last), 0, 0, 0,
             code});
  bytes.insert(bytes.end(), goaway.begin(), goaway.end());
  return bytes;
}

TEST(H2Session, AGoAwayLeavesUnprocessedWhatItDoesNotNameOrWhatNeverWentOut) {
  struct Case {
    const char* name;
    bool sent_before_goaway;
    std::uint32_t last;
    bool unprocessed;
  };
  const Case cases[] = {
      {"sent, every stream named", true, 0x7fffffff, false},
      {"sent, none named", true, 0, true},
      // nghttp2 closes the queued request as refused instead of sending it.
      {"not yet sent, every stream named", false, 0x7fffffff, true},
  };
  for (const Case& c : cases) {
    auto session = H2Session::create();
    ASSERT_TRUE(session) << c.name;
    std::vector<std::uint8_t> out;
    ASSERT_TRUE((*session)->take_output(out));  // the preface
    const auto id = (*session)->submit_get("https", "h.test", "/x", std::nullopt, std::nullopt);
    ASSERT_TRUE(id) << c.name;
    if (c.sent_before_goaway) {
      ASSERT_TRUE((*session)->take_output(out));
    }
    ASSERT_TRUE((*session)->receive(settings_and_goaway(c.last))) << c.name;
    ASSERT_TRUE((*session)->take_output(out));
    EXPECT_EQ((*session)->unprocessed_after_goaway(*id), c.unprocessed) << c.name;
    const H2Stream* s = (*session)->stream(*id);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->sent, c.sent_before_goaway) << c.name;
    if (!c.sent_before_goaway) {
      EXPECT_TRUE(s->closed) << c.name;
    }
  }
}

// A GOAWAY with an error code ends the session even while the server keeps
// the connection open and the stream it names as processed is unfinished;
// a GOAWAY NO_ERROR leaves that stream to complete.
TEST(H2Session, AGoAwayWithAnErrorCodeEndsTheSessionAtOnce) {
  const std::pair<std::uint8_t, bool> cases[] = {{0x0, false}, {0x1, true}, {0x2, true}};
  for (const auto& [code, finished] : cases) {
    auto session = H2Session::create();
    ASSERT_TRUE(session);
    std::vector<std::uint8_t> out;
    ASSERT_TRUE((*session)->take_output(out));
    const auto id = (*session)->submit_get("https", "h.test", "/x", std::nullopt, std::nullopt);
    ASSERT_TRUE(id);
    ASSERT_TRUE((*session)->take_output(out));
    ASSERT_TRUE((*session)->receive(settings_and_goaway(0x7fffffff, code)));
    EXPECT_EQ((*session)->finished(), finished) << int(code);
    EXPECT_FALSE((*session)->can_open_stream()) << int(code);
    const H2Stream* s = (*session)->stream(*id);
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(s->closed) << int(code);
    EXPECT_FALSE((*session)->unprocessed_after_goaway(*id)) << int(code);
  }
}

}  // namespace
}  // namespace quorrel
