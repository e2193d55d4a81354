/*
 * Turns a system error code into UTF-8 text without calling the platform itself: the caller's
 * lookup fills a UTF-16 buffer, which is then converted and trimmed. When the lookup writes
 * nothing or the units don't convert, an "OS Error" text is returned in place of the message.
 */
#include "errors/system_message.h"

#include <vector>

#include "text/utf16.h"

namespace quorrel {

void trim_message_end(std::string& text) {
  while (!text.empty()) {
    char c = text.back();
    if (c != '\t' && c != '\n' && c != '\f' && c != '\r' && c != ' ') break;
    text.pop_back();
  }
}

std::string system_message_with(std::int32_t code, const MessageLookup& lookup) {
  std::vector<char16_t> buffer(SYSTEM_MESSAGE_BUFFER_UNITS);
  std::int32_t looked_up = code;
  bool from_ntdll = false;
  if ((static_cast<std::uint32_t>(code) & NTSTATUS_FACILITY_BIT) != 0 && lookup.ntdll_loaded) {
    // With NTDLL loaded, 0xD0000022 is looked up as 0xC0000022, and the fallback texts then show
    // that cleared value as a signed number, -1073741790.
    looked_up = static_cast<std::int32_t>(static_cast<std::uint32_t>(code) & ~NTSTATUS_FACILITY_BIT);
    from_ntdll = true;
  }
  std::uint32_t written = lookup.format(looked_up, from_ntdll, buffer);
  if (written == 0) {
    std::int32_t error = lookup.last_error();
    return "OS Error " + std::to_string(looked_up) + " (FormatMessageW() returned error " +
           std::to_string(error) + ")";
  }
  if (written > buffer.size()) written = static_cast<std::uint32_t>(buffer.size());
  auto text = utf16_to_utf8(std::u16string_view(buffer.data(), written));
  if (!text) return "OS Error " + std::to_string(looked_up) + " (FormatMessageW() returned invalid UTF-16)";
  trim_message_end(*text);
  return std::move(*text);
}

}  // namespace quorrel
