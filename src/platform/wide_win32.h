#pragma once
// UTF-16 strings as the wide strings Windows calls take (the same units:
// wchar_t is 16 bits on Windows). Only *_win32.cpp files include this
// header.

#include <string>

namespace quorrel {

// The zero-terminated text of `text`, valid while `text` is unchanged.
inline const wchar_t* wstr(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}
// The same, writable, for calls that fill a buffer of size() units.
inline wchar_t* wstr(std::u16string& text) { return reinterpret_cast<wchar_t*>(text.data()); }

}  // namespace quorrel
