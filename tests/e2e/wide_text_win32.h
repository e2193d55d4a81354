/*
 * Converts in two passes: the first call only asks for the byte count, the second fills a string
 * of that size.
 */
#pragma once
// UTF-16 to UTF-8 for the end-to-end helper programs' reports.

#include <windows.h>

#include <string>
#include <string_view>

namespace quorrel::e2e {

inline std::string to_utf8(std::wstring_view text) {
  // WideCharToMultiByte rejects a length of zero, so empty text returns early.
  if (text.empty()) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                 nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

}  // namespace quorrel::e2e
