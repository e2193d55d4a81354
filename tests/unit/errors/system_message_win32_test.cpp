#include <windows.h>

#include <gtest/gtest.h>

#include "errors/io_failure.h"
#include "text/utf16.h"

namespace quorrel {
namespace {

// What FormatMessageW itself says for a code, trimmed the same way; the
// texts differ between Windows and Wine, so they are never written here.
std::optional<std::string> format_message(DWORD code) {
  wchar_t buffer[2048];
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           code, 0, buffer, 2048, nullptr);
  if (n == 0) return std::nullopt;
  std::string text = utf16_to_utf8_lossy(std::u16string(reinterpret_cast<char16_t*>(buffer), n));
  while (!text.empty() &&
         std::string_view("\t\n\f\r ").find(text.back()) != std::string_view::npos) {
    text.pop_back();
  }
  return text;
}

TEST(WindowsSystemMessage, MatchesFormatMessageWithoutTheLineEnd) {
  for (DWORD code :
       {DWORD(ERROR_ACCESS_DENIED), DWORD(ERROR_SHARING_VIOLATION), DWORD(WSAECONNREFUSED)}) {
    auto expected = format_message(code);
    ASSERT_TRUE(expected.has_value()) << code;
    EXPECT_EQ(system_message(static_cast<std::int32_t>(code)), *expected);
    EXPECT_EQ(render_io_failure(IoFailure::from_system_code(static_cast<std::int32_t>(code))),
              *expected + " (os error " + std::to_string(code) + ")");
    EXPECT_NE(system_message(static_cast<std::int32_t>(code)).back(), '\n');
  }
}

TEST(WindowsSystemMessage, CodeWithoutAMessageGivesTheOsErrorText) {
  // The error FormatMessageW leaves for such a code (which one differs
  // between Windows and Wine).
  wchar_t buffer[2048];
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, 12345, 0, buffer, 2048, nullptr);
  const std::string last_error = std::to_string(static_cast<std::int32_t>(GetLastError()));
  ASSERT_EQ(n, 0u);
  const std::string text = "OS Error 12345 (FormatMessageW() returned error " + last_error + ")";
  EXPECT_EQ(system_message(12345), text);
  EXPECT_EQ(render_io_failure(IoFailure::from_system_code(12345)), text + " (os error 12345)");
}

}  // namespace
}  // namespace quorrel
