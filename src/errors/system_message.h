#pragma once
// The algorithm behind system_message(), with the platform lookup passed in
// so that it is tested without Windows.

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace quorrel {

inline constexpr std::size_t SYSTEM_MESSAGE_BUFFER_UNITS = 2048;
inline constexpr std::uint32_t NTSTATUS_FACILITY_BIT = 0x10000000;

struct MessageLookup {
  // Whether the module "NTDLL.DLL" is loaded (its message table holds the
  // texts of converted NT status codes).
  bool ntdll_loaded = false;
  // Writes the message for `code` into `buffer` and returns the number of
  // units written, or 0 when there is none (FormatMessageW's contract).
  std::function<std::uint32_t(std::int32_t code, bool from_ntdll, std::span<char16_t> buffer)>
      format;
  // The thread's last error, read right after a failed format call.
  std::function<std::int32_t()> last_error;
};

// Looks the code up (in NTDLL's table when bit 0x10000000 is set and NTDLL is
// loaded, with that bit cleared), falls back to the two "OS Error" texts, and
// removes trailing tab, LF, FF, CR and blank characters.
std::string system_message_with(std::int32_t code, const MessageLookup& lookup);

// Removes trailing '\t', '\n', '\f', '\r' and ' ' (nothing else).
void trim_message_end(std::string& text);

}  // namespace quorrel
