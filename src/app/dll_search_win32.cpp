#include <windows.h>

#include <cstddef>

#include "app/dll_search.h"
#include "errors/internal_fault.h"
#include "errors/io_failure.h"

namespace quorrel {

void restrict_dll_search() {
  if (!SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)) {
    internal_fault("cannot restrict the DLL search to the system directory: " +
                   render_io_failure(
                       IoFailure::from_system_code(static_cast<std::int32_t>(GetLastError()))));
  }
}

}  // namespace quorrel

// The image's load configuration. Its DependentLoadFlags (named Reserved1 in
// these headers) tell the loader to resolve the static imports that are not
// Known DLLs, and their own dependencies, from the system directory only:
// that happens before any code of the program runs. Nothing else is set (no
// security cookie, no guard tables). The linker does not point the image's
// load-config directory at this structure; the build's post-link step
// (tools/pe-load-config) does, and checks the flags.
static_assert(offsetof(IMAGE_LOAD_CONFIG_DIRECTORY64, Reserved1) == 78);
namespace {
constexpr IMAGE_LOAD_CONFIG_DIRECTORY64 load_configuration() {
  IMAGE_LOAD_CONFIG_DIRECTORY64 configuration{};
  configuration.Size = sizeof configuration;
  configuration.Reserved1 = LOAD_LIBRARY_SEARCH_SYSTEM32;
  return configuration;
}
}  // namespace
extern "C" constinit const IMAGE_LOAD_CONFIG_DIRECTORY64 _load_config_used = load_configuration();

// The C runtime's entry point for a windowed program.
extern "C" int WinMainCRTStartup();

// The entry point of the program's executables (cmake/windows_program.cmake
// names it): the DLL search is restricted before anything else runs, the C
// runtime's start-up included, which runs the constructors of static
// objects (Asio's Winsock start-up among them).
extern "C" int quorrel_entry() {
  quorrel::restrict_dll_search();
  return WinMainCRTStartup();
}
