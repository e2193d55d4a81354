#pragma once
// Unicode encoding forms: UTF-8 checks and conversions to and from UTF-16.

#include <optional>
#include <string>
#include <string_view>

namespace quorrel {

// Appends the UTF-8 form of one Unicode scalar value.
void append_utf8(std::string& out, char32_t c);

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or
// values above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Strict conversion: nullopt when a surrogate is not part of a valid pair.
std::optional<std::string> utf16_to_utf8(std::u16string_view units);

// Lossy conversion: each unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8_lossy(std::u16string_view units);

// UTF-8 to UTF-16, each character above U+FFFF as a surrogate pair. Bytes
// that are not valid UTF-8 become U+FFFD (the program's own texts are valid).
std::u16string utf8_to_utf16(std::string_view text);

}  // namespace quorrel
