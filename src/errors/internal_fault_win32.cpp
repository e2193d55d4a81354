#include <windows.h>

#include <cstdio>

#include "errors/internal_fault.h"

namespace quorrel {

[[noreturn]] void internal_fault(std::string_view diagnostic) {
  // A windowed process started normally has no standard error; nothing is
  // seen then, which is intended.
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (err != nullptr && err != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    WriteFile(err, diagnostic.data(), static_cast<DWORD>(diagnostic.size()), &written, nullptr);
    WriteFile(err, "\r\n", 2, &written, nullptr);
  }
  // The fail-fast request with FAST_FAIL_FATAL_APP_EXIT (7); mingw-w64 has no
  // __fastfail, so the interrupt is raised directly.
  __asm__ volatile("int $0x29" : : "c"(7) : "memory");
  __builtin_unreachable();
}

}  // namespace quorrel
