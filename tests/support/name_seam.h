#pragma once
// The name lookup of the test programs: getaddrinfo is replaced (POSIX
// builds; tests/support/name_seam_posix.cpp) so that names a test chooses
// answer as it says, in the order it says, while every other name goes to
// the system's own lookup. Set answers before the client looks the name up.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorrel::test {

// From now on `name` resolves to these numeric addresses ("::1",
// "127.0.0.1"), in this order; an empty list removes the name again.
void set_test_addresses(const std::string& name, std::vector<std::string> addresses);

// Called with every looked-up name first; a value it returns is the
// lookup's result (a getaddrinfo error code, with no addresses). Runs on
// the lookup's thread. Empty removes it.
using LookupHook = std::function<std::optional<int>(const char* name)>;
void set_lookup_hook(LookupHook hook);

}  // namespace quorrel::test
