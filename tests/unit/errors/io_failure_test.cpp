/*
 * Checks how I/O failures and system error codes become text. The first group renders IoFailure in
 * its different forms and looks at the description of each kind. The second drives
 * system_message_with through a fake message source, so that trimming, fallback texts and the
 * choice of source can be tested without the Windows call. Where a real system text is needed, the
 * expected value is taken from system_message, as it differs between platforms.
 */
#include "errors/io_failure.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <system_error>

#include "errors/system_message.h"

namespace quorrel {
namespace {

// The kind shows only when a failure has nothing else: from_kind gives the kind's description,
// while fixed and wrapped give just the text they were made with.
TEST(IoFailureText, FormsRenderAsSpecified) {
  EXPECT_EQ(render_io_failure(IoFailure::from_kind(IoKind::WriteZero)), "write zero");
  EXPECT_EQ(render_io_failure(IoFailure::fixed(IoKind::WriteZero, "failed to write whole buffer")),
            "failed to write whole buffer");
  EXPECT_EQ(render_io_failure(IoFailure::wrapped(IoKind::Other, "tls handshake eof")),
            "tls handshake eof");
  // The system-code form is the platform's message, then the code.
  IoFailure code = IoFailure::from_system_code(2);
  EXPECT_EQ(render_io_failure(code), system_message(2) + " (os error 2)");
}

// A code from the C++ library is read by its category: an errno value
// (generic category, as the thread library reports EAGAIN) is never shown
// as the Windows message of the same number.
TEST(IoFailureText, ErrorCodesRenderByTheirCategory) {
  const IoFailure system = IoFailure::from_error_code(std::error_code(2, std::system_category()));
  EXPECT_EQ(render_io_failure(system), system_message(2) + " (os error 2)");
  const IoFailure again =
      IoFailure::from_error_code(std::make_error_code(std::errc::resource_unavailable_try_again));
#ifdef _WIN32
  // On Windows errno values are not system codes: the C library's text.
  EXPECT_EQ(render_io_failure(again), std::generic_category().message(EAGAIN));
  // The "(os error N)" ending is kept for system codes, so it must not follow an errno value here.
  EXPECT_EQ(render_io_failure(again).find("(os error"), std::string::npos);
  EXPECT_NE(render_io_failure(again), system_message(EAGAIN));
#else
  // Elsewhere the errno value is the system's code, rendered as one.
  EXPECT_EQ(render_io_failure(again),
            system_message(EAGAIN) + " (os error " + std::to_string(EAGAIN) + ")");
#endif
  // The future category is neither system nor generic, so the text is the category's own message
  // without a code after it.
  const IoFailure other =
      IoFailure::from_error_code(std::make_error_code(std::future_errc::broken_promise));
  EXPECT_EQ(render_io_failure(other), std::make_error_code(std::future_errc::broken_promise).message());
}

TEST(IoFailureText, KindDescriptionsInOrder) {
  EXPECT_EQ(io_kind_description(IoKind::NotFound), "entity not found");
  EXPECT_EQ(io_kind_description(IoKind::FilesystemLoop),
            "filesystem loop or indirection limit (e.g. symlink loop)");
  EXPECT_EQ(io_kind_description(IoKind::Interrupted), "operation interrupted");
  EXPECT_EQ(io_kind_description(IoKind::Uncategorized), "uncategorized error");
  // Walks the kinds by number, which relies on them running from 0 to IO_KIND_COUNT - 1; a kind
  // without a description fails with its number shown.
  for (int k = 0; k < IO_KIND_COUNT; ++k) {
    EXPECT_FALSE(io_kind_description(static_cast<IoKind>(k)).empty()) << k;
  }
}

// A fake FormatMessageW: a table of messages, and the error it leaves.
struct FakeMessages {
  std::u16string text;
  bool fail = false;
  // What last_error reports; the fallback text must repeat this number.
  std::int32_t error = 317;
  std::int32_t seen_code = -1;
  bool seen_ntdll = false;

  // Both closures keep `this`, so the fake must outlive the lookup made from it. What format was
  // last asked for stays in seen_code and seen_ntdll.
  MessageLookup lookup(bool ntdll_loaded) {
    MessageLookup l;
    l.ntdll_loaded = ntdll_loaded;
    l.format = [this](std::int32_t code, bool from_ntdll, std::span<char16_t> buffer) {
      seen_code = code;
      seen_ntdll = from_ntdll;
      // Zero means failure, as with FormatMessageW, and a text that does not fit the buffer fails
      // the same way. Otherwise the result is the length in UTF-16 units.
      if (fail || text.size() > buffer.size()) return 0u;
      std::copy(text.begin(), text.end(), buffer.begin());
      return static_cast<std::uint32_t>(text.size());
    };
    l.last_error = [this] { return error; };
    return l;
  }
};

// Space, tab, form feed, carriage return and newline are cut, and only at the end. A vertical tab
// or a no-break space stays, as do leading blanks and inner line breaks.
TEST(SystemMessage, TrimsOnlyTrailingAsciiWhiteSpace) {
  struct Case {
    std::u16string message;
    std::string expected;
  } cases[] = {
      {u"Access is denied.\r\n", "Access is denied."},
      {u"Text \t\f\r\n \n", "Text"},
      {u"  leading kept", "  leading kept"},
      {u"vertical tab kept\v", "vertical tab kept\v"},
      {u"no-break space kept\u00a0", "no-break space kept\u00a0"},
      {u"inner\r\nkept\r\n", "inner\r\nkept"},
      {u"caf\u00e9 \U0001F600\r\n", "caf\u00e9 \U0001F600"},
  };
  for (const Case& c : cases) {
    FakeMessages fake{c.message};
    EXPECT_EQ(system_message_with(5, fake.lookup(true)), c.expected);
  }
}

TEST(SystemMessage, FallbackTexts) {
  FakeMessages missing{u"", true, 317};
  EXPECT_EQ(system_message_with(12345, missing.lookup(true)),
            "OS Error 12345 (FormatMessageW() returned error 317)");

  // U+D800 is the first half of a surrogate pair with no second half after it, so the message
  // cannot be turned into UTF-8.
  FakeMessages lone_surrogate{u"bad \xD800 text"};
  EXPECT_EQ(system_message_with(5, lone_surrogate.lookup(true)),
            "OS Error 5 (FormatMessageW() returned invalid UTF-16)");

  // One unit more than the buffer holds, so the fake returns 0 and the text is the one for a
  // failed lookup.
  FakeMessages too_long{std::u16string(SYSTEM_MESSAGE_BUFFER_UNITS + 1, u'x')};
  EXPECT_EQ(system_message_with(7, too_long.lookup(true)),
            "OS Error 7 (FormatMessageW() returned error 317)");

  // Negative codes are written as signed numbers.
  FakeMessages negative{u"", true, 15100};
  EXPECT_EQ(system_message_with(-2147024891, negative.lookup(false)),
            "OS Error -2147024891 (FormatMessageW() returned error 15100)");
}

TEST(SystemMessage, NtStatusBitSelectsNtdllOnlyWhenLoaded) {
  // The flag bit plus 0x34 makes 268435508. With ntdll loaded the bit is taken off, and 52 is both
  // looked up there and shown; without it the full number goes to the system's own table and is
  // shown unchanged.
  const std::int32_t converted = 0x10000000 | 0x0034;
  FakeMessages fake{u"", true};
  EXPECT_EQ(system_message_with(converted, fake.lookup(true)),
            "OS Error 52 (FormatMessageW() returned error 317)");
  EXPECT_TRUE(fake.seen_ntdll);
  EXPECT_EQ(fake.seen_code, 0x34);

  // The same fake is used again, so this call overwrites what the first one recorded.
  EXPECT_EQ(system_message_with(converted, fake.lookup(false)),
            "OS Error 268435508 (FormatMessageW() returned error 317)");
  EXPECT_FALSE(fake.seen_ntdll);
  EXPECT_EQ(fake.seen_code, converted);
}

}  // namespace
}  // namespace quorrel
