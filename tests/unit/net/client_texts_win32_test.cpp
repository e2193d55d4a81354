// The HTTP client's failure texts that carry a Windows system message: a
// refused connection and a failed name lookup, made for real with the
// client. The message part is compared with what FormatMessageW itself
// says for the code in the text, never with fixed words (they differ
// between Windows, Wine and languages).

#include <windows.h>
#include <winsock2.h>

#include <gtest/gtest.h>

#include <charconv>
#include <optional>

#include "errors/http_failure.h"
#include "net/http_client.h"
#include "text/utf16.h"

namespace quorrel {
namespace {

std::optional<std::string> format_message(DWORD code) {
  wchar_t buffer[2048];
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, buffer, 2048, nullptr);
  if (n == 0) return std::nullopt;
  std::string text = utf16_to_utf8_lossy(std::u16string(reinterpret_cast<char16_t*>(buffer), n));
  while (!text.empty() && std::string_view("\t\n\f\r ").find(text.back()) != std::string_view::npos)
    text.pop_back();
  return text;
}

// The code N of a text ending in " (os error N)", or nothing.
std::optional<DWORD> trailing_os_error(const std::string& text) {
  const std::string_view marker = " (os error ";
  const auto at = text.rfind(marker);
  if (at == std::string::npos || text.back() != ')') return std::nullopt;
  DWORD code = 0;
  const char* first = text.data() + at + marker.size();
  const char* last = text.data() + text.size() - 1;
  auto [end, ec] = std::from_chars(first, last, code);
  if (ec != std::errc() || end != last) return std::nullopt;
  return code;
}

// A loopback port with nothing listening: bound, then closed again.
std::uint16_t closed_port() {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 0;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof addr;
  std::uint16_t port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  closesocket(s);
  WSACleanup();
  return port;
}

std::string failure_text(HttpClient& client, const std::string& url) {
  auto head = client.send(url);
  return head ? "status " + std::to_string(head->status) : render_http_failure(head.error());
}

TEST(WindowsClientTexts, RefusedConnectionCarriesTheSystemMessageOfItsCode) {
  const std::uint16_t port = closed_port();
  ASSERT_NE(port, 0);
  ClientProfile profile;
  profile.connect_time_limit = std::chrono::seconds(20);
  auto client = build_http_client_with(profile);
  ASSERT_TRUE(client) << render_http_failure(client.error());
  const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/x";
  const std::string text = failure_text(**client, url);
  const auto message = format_message(WSAECONNREFUSED);
  ASSERT_TRUE(message);
  EXPECT_EQ(text, "error sending request for url (" + url +
                      "): error trying to connect: tcp connect error: " + *message + " (os error " +
                      std::to_string(WSAECONNREFUSED) + ")");
}

TEST(WindowsClientTexts, FailedLookupCarriesTheSystemMessageOfTheLookupCode) {
  auto client = build_http_client_with(ClientProfile{});
  ASSERT_TRUE(client) << render_http_failure(client.error());
  const std::string url = "https://nonexistent.invalid/x";
  const std::string text = failure_text(**client, url);
  // Which lookup code comes depends on whether a name server answers.
  const auto code = trailing_os_error(text);
  ASSERT_TRUE(code) << text;
  EXPECT_GE(*code, 10000u) << text;  // a Winsock code
  const auto message = format_message(*code);
  ASSERT_TRUE(message) << *code;
  EXPECT_EQ(text, "error sending request for url (" + url +
                      "): error trying to connect: dns error: " + *message + " (os error " +
                      std::to_string(*code) + ")");
}

}  // namespace
}  // namespace quorrel
