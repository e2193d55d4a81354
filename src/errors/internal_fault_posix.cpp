#include <unistd.h>

#include <cstdlib>

#include "errors/internal_fault.h"

namespace quorrel {

[[noreturn]] void internal_fault(std::string_view diagnostic) {
  // Plain write(2): no buffering, no allocation, safe in any state.
  (void)!::write(STDERR_FILENO, diagnostic.data(), diagnostic.size());
  (void)!::write(STDERR_FILENO, "\n", 1);
  std::abort();
}

}  // namespace quorrel
