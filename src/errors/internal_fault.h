#pragma once
// Internal faults: conditions that no stage turns into a SetupError.

#include <string_view>

namespace quorrel {

// Writes `diagnostic` and a line end to the standard error stream when there
// is one, then ends the process at once through the platform's fail-fast
// request with code 7 (abort() outside Windows). Nothing is released.
[[noreturn]] void internal_fault(std::string_view diagnostic);

}  // namespace quorrel
