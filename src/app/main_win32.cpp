// The Windows entry point: a windowed program with no console that reads no
// arguments and runs the setup once.
#include <windows.h>

#include "app/run_setup.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  quorrel::run_setup();
  return 0;
}
