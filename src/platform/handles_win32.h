#pragma once
// One owner per kind of Windows handle: each closes what it holds exactly
// once, when it goes out of scope or is reset. Move-only; a moved-from
// owner holds nothing. Only *_win32.cpp files include this header.
//
// The kinds differ in their invalid value, which is what each call that
// makes them returns on failure: CreateThread, OpenProcess and the like
// return null; CreateFileW returns INVALID_HANDLE_VALUE; a registry key is
// an HKEY closed with RegCloseKey; CreateProcessW gives a process and a
// thread handle at once, owned as one.

#include <windows.h>

#include <utility>

namespace quorrel {

// A handle closed with `Close`, invalid when it equals `Invalid()`.
template <typename Handle, Handle (*Invalid)(), auto Close>
class UniqueOwner {
 public:
  UniqueOwner() = default;
  explicit UniqueOwner(Handle handle) : handle_(handle) {}
  UniqueOwner(UniqueOwner&& other) noexcept : handle_(other.release()) {}
  UniqueOwner& operator=(UniqueOwner&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueOwner(const UniqueOwner&) = delete;
  UniqueOwner& operator=(const UniqueOwner&) = delete;
  ~UniqueOwner() { reset(); }

  bool valid() const { return handle_ != Invalid(); }
  Handle get() const { return handle_; }
  // For calls that write the handle they make: the owner must be empty.
  Handle* out() { return &handle_; }
  // Gives the handle up without closing it.
  Handle release() { return std::exchange(handle_, Invalid()); }
  // Closes what is held, then holds `handle`.
  void reset(Handle handle = Invalid()) {
    if (valid()) Close(handle_);
    handle_ = handle;
  }

 private:
  Handle handle_ = Invalid();
};

namespace handle_detail {
inline HANDLE null_handle() { return nullptr; }
inline HANDLE invalid_handle() { return INVALID_HANDLE_VALUE; }
inline HKEY null_key() { return nullptr; }
inline void close_handle(HANDLE h) { ::CloseHandle(h); }
inline void close_key(HKEY k) { ::RegCloseKey(k); }
}  // namespace handle_detail

// A kernel object (thread, process, event, a duplicated handle): null when
// invalid.
using UniqueHandle =
    UniqueOwner<HANDLE, handle_detail::null_handle, handle_detail::close_handle>;
// A file opened by CreateFileW: INVALID_HANDLE_VALUE when invalid.
using UniqueFile =
    UniqueOwner<HANDLE, handle_detail::invalid_handle, handle_detail::close_handle>;
// An open registry key.
using UniqueRegKey = UniqueOwner<HKEY, handle_detail::null_key, handle_detail::close_key>;

// The process and thread handles that CreateProcessW returns, owned as one.
struct UniqueProcess {
  UniqueProcess() = default;
  explicit UniqueProcess(const PROCESS_INFORMATION& info)
      : process(info.hProcess), thread(info.hThread) {}
  UniqueHandle process;
  UniqueHandle thread;
};

}  // namespace quorrel
