/*
 * Converts UTF-8 text to UTF-16 by handing it to utf8_to_utf16.
 */
#include "ui/wide.h"

#include "text/utf16.h"

namespace quorrel {

std::u16string to_wide(std::string_view text) { return utf8_to_utf16(text); }

}  // namespace quorrel
