/*
 * Flushes C streams explicitly, since _exit skips that and atexit handlers.
 */
#include <unistd.h>

#include <cstdio>

#include "app/run_setup.h"

namespace quorrel {

[[noreturn]] void end_process(int status) {
  std::fflush(nullptr);
  ::_exit(status);
}

}  // namespace quorrel
