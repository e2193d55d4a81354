#pragma once
// Wide text for Windows calls.

#include <string>
#include <string_view>

namespace quorrel {

// A zero-terminated UTF-16 buffer owned by the caller (std::u16string keeps
// the terminator after size()); characters above U+FFFF become surrogate
// pairs. Made just before the Windows call that reads it and released right
// after. Embedded zero characters are kept as they are.
std::u16string to_wide(std::string_view text);

}  // namespace quorrel
