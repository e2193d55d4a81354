// The native entry point of the stand-in build: reads no arguments and runs
// the setup once.
#include "app/run_setup.h"

int main() {
  quorrel::run_setup();
  return 0;
}
