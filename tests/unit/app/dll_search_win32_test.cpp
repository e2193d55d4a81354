#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// The folder of this test program, where the build also puts the probes and
// quorrel_planted_probe.dll (a DLL no other folder has).
std::wstring own_folder() {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, n);
  return folder.substr(0, folder.find_last_of(L"\\/") + 1);
}

// Runs a probe with the DLL name as its command line; its exit status.
DWORD run_probe(const std::wstring& probe, const std::wstring& dll) {
  std::wstring program = own_folder() + probe;
  std::wstring command_line = L"\"" + program + L"\" " + dll;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &process)) {
    ADD_FAILURE() << "cannot start the probe, error " << GetLastError();
    return 99;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 99;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return status;
}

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
