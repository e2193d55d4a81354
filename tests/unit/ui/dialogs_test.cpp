#include <gtest/gtest.h>

#include "ui/progress_protocol.h"
#include "ui/wide.h"

namespace quorrel {
namespace {

TEST(ToWide, Utf16WithSurrogatePairsAndTerminator) {
  struct Case {
    std::string text;
    std::u16string expected;
  } cases[] = {
      {"", u""},
      {"Quorrel Client Setup", u"Quorrel Client Setup"},
      {"line\n\nnext", u"line\n\nnext"},
      {"caf\u00e9 \u20ac", u"caf\u00e9 \u20ac"},
      {"\U0001F600 above the BMP \U0010FFFF", u"\U0001F600 above the BMP \U0010FFFF"},
      {std::string("nul\0inside", 10), std::u16string(u"nul\0inside", 10)},
  };
  for (const Case& c : cases) {
    std::u16string wide = to_wide(c.text);
    EXPECT_EQ(wide, c.expected);
    EXPECT_EQ(wide.c_str()[wide.size()], u'\0');
  }
  std::u16string pair = to_wide("\U0001F600");
  ASSERT_EQ(pair.size(), 2u);
  EXPECT_EQ(pair[0], 0xD83D);
  EXPECT_EQ(pair[1], 0xDE00);
}

TEST(ProgressProtocol, MarqueeOnCreationAndCancelClickOnceDone) {
  std::atomic<bool> done{false};
  auto created = progress_notification_reply(NOTIFY_CREATED, done);
  ASSERT_TRUE(created.has_value());
  EXPECT_EQ(created->message, 1131u);
  EXPECT_EQ(created->wparam, 1u);
  EXPECT_EQ(created->lparam, 30);

  EXPECT_FALSE(progress_notification_reply(NOTIFY_TIMER, done).has_value());
  done.store(true);
  for (int i = 0; i < 2; ++i) {  // sent again at every timer while the dialog exists
    auto click = progress_notification_reply(NOTIFY_TIMER, done);
    ASSERT_TRUE(click.has_value());
    EXPECT_EQ(click->message, 1126u);
    EXPECT_EQ(click->wparam, 2u);
    EXPECT_EQ(click->lparam, 0);
  }
  // Other notifications (button clicked = 2, destroyed = 5) send nothing.
  EXPECT_FALSE(progress_notification_reply(2, done).has_value());
  EXPECT_FALSE(progress_notification_reply(5, done).has_value());
}

}  // namespace
}  // namespace quorrel
