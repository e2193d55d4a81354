#include <windows.h>
#include <winternl.h>

#include <array>
#include <vector>

#include "errors/internal_fault.h"
#include "handoff/handoff.h"
#include "platform/handles_win32.h"
#include "handoff/staging.h"
#include "product/names.h"
#include "text/utf16.h"

extern "C" NTSTATUS NTAPI NtWriteFile(HANDLE file, HANDLE event, PIO_APC_ROUTINE apc_routine,
                                      PVOID apc_context, PIO_STATUS_BLOCK io_status, PVOID buffer,
                                      ULONG length, PLARGE_INTEGER byte_offset, PULONG key);
extern "C" ULONG NTAPI RtlNtStatusToDosError(NTSTATUS status);

namespace quorrel {
namespace {

using TempPathFn = DWORD(WINAPI*)(DWORD, LPWSTR);

// GetTempPath2W where kernel32 has it, else GetTempPathW; chosen once.
TempPathFn temp_path_function() {
  static const TempPathFn chosen = [] {
    HMODULE kernel32 = GetModuleHandleA("kernel32");
    FARPROC found = kernel32 ? GetProcAddress(kernel32, "GetTempPath2W") : nullptr;
    return found ? reinterpret_cast<TempPathFn>(reinterpret_cast<void*>(found)) : &GetTempPathW;
  }();
  return chosen;
}

IoFailure last_error_failure() {
  return IoFailure::from_system_code(static_cast<std::int32_t>(GetLastError()));
}

SetupError io_setup_error(const IoFailure& failure) { return SetupError{render_io_failure(failure)}; }

const wchar_t* w(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

// Owns a kernel handle whose invalid value is INVALID_HANDLE_VALUE (files).
class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : handle_(handle) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() { close(); }
  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  void close() {
    if (valid()) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_;
};

// Empties a file that existed: allocation size 0, else end of file 0.
bool empty_existing_file(HANDLE file) {
  FILE_ALLOCATION_INFO allocation{};
  if (SetFileInformationByHandle(file, FileAllocationInfo, &allocation, sizeof allocation)) {
    return true;
  }
  FILE_END_OF_FILE_INFO end_of_file{};
  return SetFileInformationByHandle(file, FileEndOfFileInfo, &end_of_file, sizeof end_of_file);
}

std::expected<std::uint32_t, IoFailure> nt_write(HANDLE file, const std::uint8_t* data,
                                                 std::uint32_t length) {
  IO_STATUS_BLOCK io_status{};
  NTSTATUS status = NtWriteFile(file, nullptr, nullptr, nullptr, &io_status,
                                const_cast<std::uint8_t*>(data), length, nullptr, nullptr);
  if (status == STATUS_PENDING) {
    WaitForSingleObject(file, INFINITE);
    status = io_status.Status;
  }
  if (status < 0) {
    return std::unexpected(
        IoFailure::from_system_code(static_cast<std::int32_t>(RtlNtStatusToDosError(status))));
  }
  return static_cast<std::uint32_t>(io_status.Information);
}

}  // namespace

std::expected<NativePath, SetupError> stage_installer(std::span<const std::uint8_t> installer,
                                                      const WrittenPrefixFn& written_prefix) {
  TempPathFn query_fn = temp_path_function();
  auto directory = query_temp_directory([query_fn](std::uint32_t room, char16_t* buffer) {
    SetLastError(0);
    TempPathCall call;
    call.returned = query_fn(room, reinterpret_cast<wchar_t*>(buffer));
    call.last_error = GetLastError();
    return call;
  });
  if (!directory) {
    internal_fault("failed to query the temporary directory: " +
                   render_io_failure(last_error_failure()));
  }
  std::u16string name = utf8_to_utf16(INSTALLER_ASSET_NAME);
  NativePath path = join_staging_path<char16_t>(*directory, name, u'\\');

  FileHandle file(CreateFileW(w(path), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, 0, nullptr));
  if (!file.valid()) return std::unexpected(io_setup_error(last_error_failure()));
  if (GetLastError() == ERROR_ALREADY_EXISTS && !empty_existing_file(file.get())) {
    IoFailure failure = last_error_failure();
    file.close();
    return std::unexpected(io_setup_error(failure));
  }

  auto written = write_all_bytes(
      installer,
      [&file](const std::uint8_t* data, std::uint32_t length) {
        return nt_write(file.get(), data, length);
      },
      MAX_WRITE_CHUNK, written_prefix);
  file.close();
  if (!written) return std::unexpected(io_setup_error(written.error()));
  return path;
}

std::expected<void, SetupError> launch_installer(const NativePath& path) {
  auto launch_error = [](const IoFailure& failure) {
    return std::unexpected(SetupError{"couldn't launch installer: " + render_io_failure(failure)});
  };

  // Inheritable duplicates of the standard handles are the only handles the
  // installer is meant to inherit; every handle of the program's own is
  // created non-inheritable.
  std::array<HANDLE, 3> duplicates{};
  auto close_duplicates = [&duplicates] {
    for (HANDLE& h : duplicates) {
      if (h != nullptr) CloseHandle(h);
      h = nullptr;
    }
  };
  const std::array<DWORD, 3> which = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  bool any = false;
  for (std::size_t i = 0; i < which.size(); ++i) {
    HANDLE own = GetStdHandle(which[i]);
    if (own == nullptr || own == INVALID_HANDLE_VALUE) continue;
    if (!DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &duplicates[i], 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
      IoFailure failure = last_error_failure();
      duplicates[i] = nullptr;
      close_duplicates();
      return launch_error(failure);
    }
    any = true;
  }

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  static_assert(sizeof(STARTUPINFOW) == 104);
  if (any) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = duplicates[0];
    startup.hStdOutput = duplicates[1];
    startup.hStdError = duplicates[2];
  }

  std::u16string command_line;
  command_line.reserve(path.size() + 2);
  command_line.append(u"\"").append(path).append(u"\"");

  PROCESS_INFORMATION process{};
  BOOL started = CreateProcessW(w(path), reinterpret_cast<wchar_t*>(command_line.data()), nullptr,
                                nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr,
                                &startup, &process);
  IoFailure failure = last_error_failure();
  close_duplicates();
  if (!started) return launch_error(failure);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return {};
}

}  // namespace quorrel
