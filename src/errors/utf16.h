#pragma once
// Conversions between UTF-16 code units and UTF-8 text.

#include <optional>
#include <string>
#include <string_view>

namespace quorrel {

// Strict conversion: nullopt when a surrogate is not part of a valid pair.
std::optional<std::string> utf16_to_utf8(std::u16string_view units);

// Lossy conversion: each unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8_lossy(std::u16string_view units);

// UTF-8 to UTF-16, each character above U+FFFF as a surrogate pair. Bytes
// that are not valid UTF-8 become U+FFFD (the program's own texts are valid).
std::u16string utf8_to_utf16(std::string_view text);

}  // namespace quorrel
