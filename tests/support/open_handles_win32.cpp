#include <windows.h>

#include "support/open_handles.h"

namespace quorrel::test {

int open_handle_count() {
  DWORD count = 0;
  if (!::GetProcessHandleCount(::GetCurrentProcess(), &count)) return -1;
  return static_cast<int>(count);
}

}  // namespace quorrel::test
