// Loads the DLL named on its command line, by name, as the program's own
// loads by name go, and tells by its exit status what happened: 0 loaded,
// 1 not found (ERROR_MOD_NOT_FOUND), 2 any other failure. Built twice:
// starting as the program starts (its DLL search restricted first) and
// with the C runtime's usual entry point.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR name, int) {
  if (LoadLibraryW(name) != nullptr) return 0;
  return GetLastError() == ERROR_MOD_NOT_FOUND ? 1 : 2;
}
