#include <windows.h>

#include <gtest/gtest.h>

#include <cwchar>
#include <string>

#include "support/probe_win32.h"

namespace {

using quorrel::test::run_probe;

TEST(DllSearch, ALoadByNameAfterTheEntryPointsFirstActDoesNotLookBesideTheProgram) {
  struct Case {
    const wchar_t* probe;
    const wchar_t* dll;
    DWORD status;  // 0 loaded, 1 not found
  } cases[] = {
      // The program's start: the DLL beside it is not found.
      {L"quorrel_dll_probe.exe", L"quorrel_planted_probe.dll", 1},
      // The same load in a process that skipped that first act finds it.
      {L"quorrel_dll_probe_plain.exe", L"quorrel_planted_probe.dll", 0},
      // System DLLs that are not loaded yet still load by name.
      {L"quorrel_dll_probe.exe", L"version.dll", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run_probe(c.probe, c.dll), c.status) << "probe " << std::string(c.probe, c.probe + wcslen(c.probe))
                                                   << " loading " << std::string(c.dll, c.dll + wcslen(c.dll));
  }
}

}  // namespace
