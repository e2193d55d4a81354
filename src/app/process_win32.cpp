/*
 * Ends the process with the given status as an unsigned code.
 */
#include <windows.h>

#include "app/run_setup.h"

namespace quorrel {

[[noreturn]] void end_process(int status) {
  ExitProcess(static_cast<UINT>(status));
}

}  // namespace quorrel
