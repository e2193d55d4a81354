// The Windows entry point: a windowed program with no console that reads no
// arguments and runs the setup once.
#include <windows.h>

#include "app/run_setup.h"
#include "errors/internal_fault.h"

// An exception that nothing catches ends the program as an internal fault.
// Defined in the executable itself, this takes the place of the C++
// library's verbose handler as what std::terminate calls by default: that
// one prints to a standard error stream a windowed program does not have,
// and brings the library's symbol demangler (about 45 KB) along.
namespace __gnu_cxx {
void __verbose_terminate_handler() { quorrel::internal_fault("terminate called"); }
}  // namespace __gnu_cxx

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  quorrel::run_setup();
  return 0;
}
