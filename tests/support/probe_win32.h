#pragma once
// Runs one of the small probe programs that the Windows build puts beside the
// unit test program (tests/CMakeLists.txt), for the tests of what only a
// separately linked program can show.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace quorrel::test {

// The folder of this test program, where the build also puts the probes.
inline std::wstring own_folder() {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, n);
  return folder.substr(0, folder.find_last_of(L"\\/") + 1);
}

// Runs `probe` with `arguments` as the rest of its command line; its exit
// status (99 when it cannot be started).
inline DWORD run_probe(const std::wstring& probe, const std::wstring& arguments) {
  std::wstring program = own_folder() + probe;
  std::wstring command_line = L"\"" + program + L"\" " + arguments;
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

}  // namespace quorrel::test
