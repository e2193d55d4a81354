// A stand-in for the Quorrel Client installer in the end-to-end suite: the
// bootstrapper downloads, stages and starts it, and it writes down how it was
// started, then exits 0.
//
// The record goes to the file named by QUORREL_E2E_RECORD (written beside it
// first and renamed into place, so a reader never sees half a record); one
// "key value" line each, values escaped as in record_text.h:
//   command_line  GetCommandLineW, as the process got it
//   argc, argv0   the command line split by the usual rules
//   module        the path of this executable
//   cwd           the current directory
//   mark          the value of QUORREL_E2E_MARK, or "(unset)"
//   stdin stdout stderr   "missing", "invalid" or "valid TYPE" for each
//                 standard handle (TYPE: disk, char, pipe, remote, unknown)
//   started_ms    the start time, milliseconds since 1970 (wall clock)
// Exit status: 0 with a record written, 3 without QUORREL_E2E_RECORD, 4 when
// the record cannot be written.
#include <windows.h>
// After <windows.h>, which it needs.
#include <shellapi.h>

#include <cstdint>
#include <string>

#include "record_text.h"
#include "wide_text_win32.h"

namespace quorrel::e2e {
namespace {

std::wstring environment_value(const wchar_t* name, bool& present) {
  DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  present = size != 0;
  if (!present) return {};
  std::wstring value(size, L'\0');
  DWORD length = GetEnvironmentVariableW(name, value.data(), size);
  value.resize(length);
  return value;
}

std::string describe_handle(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  if (handle == nullptr) return "missing";
  if (handle == INVALID_HANDLE_VALUE) return "invalid";
  SetLastError(0);
  DWORD type = GetFileType(handle);
  switch (type) {
    case FILE_TYPE_DISK:
      return "valid disk";
    case FILE_TYPE_CHAR:
      return "valid char";
    case FILE_TYPE_PIPE:
      return "valid pipe";
    case FILE_TYPE_REMOTE:
      return "valid remote";
    default:
      return GetLastError() == NO_ERROR ? "valid unknown" : "invalid";
  }
}

std::uint64_t unix_ms_now() {
  FILETIME now;
  GetSystemTimePreciseAsFileTime(&now);
  std::uint64_t ticks = (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  return (ticks - 116444736000000000ULL) / 10000;
}

std::string build_record() {
  std::uint64_t started = unix_ms_now();
  std::string record;
  auto line = [&record](std::string_view key, std::string_view value) {
    record.append(key).append(" ").append(escape_text(value)).append("\n");
  };
  const wchar_t* command_line = GetCommandLineW();
  line("command_line", to_utf8(command_line));
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(command_line, &argc);
  line("argc", std::to_string(argc));
  line("argv0", argv != nullptr && argc > 0 ? to_utf8(argv[0]) : "");
  if (argv != nullptr) LocalFree(argv);

  std::wstring module(32768, L'\0');
  module.resize(GetModuleFileNameW(nullptr, module.data(), static_cast<DWORD>(module.size())));
  line("module", to_utf8(module));
  std::wstring cwd(32768, L'\0');
  cwd.resize(GetCurrentDirectoryW(static_cast<DWORD>(cwd.size()), cwd.data()));
  line("cwd", to_utf8(cwd));

  bool present = false;
  std::wstring mark = environment_value(L"QUORREL_E2E_MARK", present);
  line("mark", present ? to_utf8(mark) : "(unset)");
  line("stdin", describe_handle(STD_INPUT_HANDLE));
  line("stdout", describe_handle(STD_OUTPUT_HANDLE));
  line("stderr", describe_handle(STD_ERROR_HANDLE));
  line("started_ms", std::to_string(started));
  return record;
}

int record_start() {
  std::string record = build_record();
  bool present = false;
  std::wstring path = environment_value(L"QUORREL_E2E_RECORD", present);
  if (!present || path.empty()) return 3;
  std::wstring partial = path + L".partial";
  HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 4;
  DWORD written = 0;
  BOOL ok = WriteFile(file, record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
  CloseHandle(file);
  if (!ok || written != record.size()) return 4;
  return MoveFileExW(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 4;
}

}  // namespace
}  // namespace quorrel::e2e

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  return quorrel::e2e::record_start();
}
