#pragma once
// Text escaping shared by the end-to-end helper programs: every report line
// is "key value" with the value on one line, so the suite runner can compare
// it with a plain string.

#include <cstdio>
#include <string>
#include <string_view>

namespace quorrel::e2e {

// Returns UTF-8 text with backslash, line feed, carriage return and tab
// written as \\, \n, \r and \t, and other control bytes as \xNN; everything
// else (UTF-8 sequences included) is kept as it is. Cannot fail.
inline std::string escape_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char hex[5];
          std::snprintf(hex, sizeof hex, "\\x%02x", c);
          out += hex;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

}  // namespace quorrel::e2e
