#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "errors/internal_fault.h"
#include "handoff/handoff.h"
#include "handoff/staging.h"
#include "platform/handles_win32.h"
#include "platform/wide_win32.h"
#include "product/names.h"
#include "proof/piece_proof.h"
#include "text/utf16.h"
#include "verify/verify.h"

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

// Empties a file that existed: allocation size 0, else end of file 0.
bool empty_existing_file(HANDLE file) {
  FILE_ALLOCATION_INFO allocation{};
  if (SetFileInformationByHandle(file, FileAllocationInfo, &allocation, sizeof allocation)) {
    return true;
  }
  FILE_END_OF_FILE_INFO end_of_file{};
  return SetFileInformationByHandle(file, FileEndOfFileInfo, &end_of_file, sizeof end_of_file);
}

// ERROR_STOPPED_ON_SYMLINK, which these headers lack: "The create operation
// stopped after reaching a symbolic link."
constexpr std::int32_t STOPPED_ON_SYMLINK = 681;

// Success for an ordinary file with no other hard links; a reparse point
// fails with ERROR_STOPPED_ON_SYMLINK, a file with more than one link with
// ERROR_TOO_MANY_LINKS.
std::expected<void, IoFailure> refuse_links(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) return std::unexpected(last_error_failure());
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    return std::unexpected(IoFailure::from_system_code(STOPPED_ON_SYMLINK));
  }
  if (info.nNumberOfLinks > 1) {
    return std::unexpected(IoFailure::from_system_code(ERROR_TOO_MANY_LINKS));
  }
  return {};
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

void HeldFile::release() {
  // Closed by the owner of CreateFileW's handles (nothing when none is held).
  UniqueFile closing(reinterpret_cast<HANDLE>(std::exchange(native_, NONE)));
}

std::expected<StagedInstaller, SetupError> stage_installer(std::span<const std::uint8_t> installer,
                                                           const StagingOptions& options) {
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
  // Bytes that are not the ones the caller verified are not written.
  if (!options.digest.empty() && sha256_hex(installer) != options.digest) {
    return std::unexpected(SetupError{std::string(CHECKSUM_MISMATCH_TEXT)});
  }

  // A reparse point at the path (symbolic link, junction, mount point) is
  // opened itself rather than followed, and then refused, as is a file with
  // other hard links: writing would change a file elsewhere that someone
  // else chose.
  UniqueFile file(CreateFileW(wstr(path), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) return std::unexpected(io_setup_error(last_error_failure()));
  const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
  if (existed) {
    if (auto refused = refuse_links(file.get()); !refused) {
      file.reset();
      return std::unexpected(io_setup_error(refused.error()));
    }
    if (!empty_existing_file(file.get())) {
      IoFailure failure = last_error_failure();
      file.reset();
      return std::unexpected(io_setup_error(failure));
    }
  }

  // The proof's tags of the installer are taken while it is written, by
  // threads of their own; memory is given back only once it is both
  // written and tagged.
  const ProofKey key = ProofKey::fresh();
  BackgroundPieceTags installer_tags(key, installer, proof_tagging_threads());
  auto written = write_all_bytes(
      installer,
      [&file](const std::uint8_t* data, std::uint32_t length) {
        return nt_write(file.get(), data, length);
      },
      MAX_WRITE_CHUNK,
      [&](std::size_t so_far) {
        installer_tags.wait_for(so_far);
        if (options.written) options.written(so_far);
      });
  file.reset();
  if (!written) return std::unexpected(io_setup_error(written.error()));
  const std::vector<PieceTag> tags = installer_tags.finish();
  if (options.after_write) options.after_write(path);

  // The hold: read access, sharing reading only, so that from here until it
  // is released no process can open the file for writing or deleting, or
  // rename or replace it; starting it (reading and executing) stays
  // possible. A process that has it open for writing now makes this fail
  // (sharing violation). Through the hold the file must be proven to be the
  // installer, byte for byte (piece_proof.h).
  HeldFile hold(reinterpret_cast<std::intptr_t>(
      CreateFileW(wstr(path), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr)));
  if (!hold.held()) return std::unexpected(io_setup_error(last_error_failure()));
  HANDLE held = reinterpret_cast<HANDLE>(hold.native());
  if (auto refused = refuse_links(held); !refused) {
    return std::unexpected(io_setup_error(refused.error()));
  }
  LARGE_INTEGER file_size{};
  if (!GetFileSizeEx(held, &file_size))
    return std::unexpected(io_setup_error(last_error_failure()));
  const auto size = static_cast<std::uint64_t>(file_size.QuadPart);
  std::expected<bool, IoFailure> same = false;
  if (size == installer.size()) {
    // Each piece is read through a handle of its own, opened again from the
    // hold (ReOpenFile: the same file, whatever the path names now), so that
    // the threads' positioned reads do not wait on one handle's lock. Reads,
    // not views of a mapping: a read error is a failure text, where a fault
    // in a mapped view would end the program.
    auto tag_piece = [&key, held](std::uint64_t offset, std::size_t length)
        -> std::expected<std::optional<PieceTag>, IoFailure> {
      UniqueFile reader(ReOpenFile(held, GENERIC_READ, FILE_SHARE_READ, FILE_FLAG_SEQUENTIAL_SCAN));
      if (!reader.valid()) return std::unexpected(last_error_failure());
      HANDLE h = reader.get();
      return tag_file_piece(
          key, offset, length,
          [h](std::uint64_t at, std::uint8_t* buffer,
              std::size_t room) -> std::expected<std::size_t, IoFailure> {
            OVERLAPPED where{};
            where.Offset = static_cast<DWORD>(at);
            where.OffsetHigh = static_cast<DWORD>(at >> 32);
            DWORD got = 0;
            if (!ReadFile(h, buffer, static_cast<DWORD>(room), &got, &where)) {
              if (GetLastError() == ERROR_HANDLE_EOF) return 0;
              return std::unexpected(last_error_failure());
            }
            return static_cast<std::size_t>(got);
          });
    };
    same = copy_has_tags(size, tags, tag_piece, proof_threads());
  }
  if (!same) return std::unexpected(io_setup_error(same.error()));
  if (!*same) return std::unexpected(SetupError{std::string(CHECKSUM_MISMATCH_TEXT)});
  return StagedInstaller{std::move(path), std::move(hold)};
}

std::expected<void, SetupError> launch_installer(StagedInstaller& staged) {
  const NativePath& path = staged.path;
  auto launch_error = [](const IoFailure& failure) {
    return std::unexpected(SetupError{"couldn't launch installer: " + render_io_failure(failure)});
  };

  // Inheritable duplicates of the standard handles are the only handles the
  // installer is meant to inherit; every handle of the program's own is
  // created non-inheritable.
  std::array<UniqueHandle, 3> duplicates;
  const std::array<DWORD, 3> which = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  bool any = false;
  for (std::size_t i = 0; i < which.size(); ++i) {
    HANDLE own = GetStdHandle(which[i]);
    if (own == nullptr || own == INVALID_HANDLE_VALUE) continue;
    if (!DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), duplicates[i].out(), 0,
                         TRUE, DUPLICATE_SAME_ACCESS)) {
      IoFailure failure = last_error_failure();
      *duplicates[i].out() = nullptr;
      return launch_error(failure);
    }
    any = true;
  }

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  static_assert(sizeof(STARTUPINFOW) == 104);
  if (any) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = duplicates[0].get();
    startup.hStdOutput = duplicates[1].get();
    startup.hStdError = duplicates[2].get();
  }

  std::u16string command_line;
  command_line.reserve(path.size() + 2);
  command_line.append(u"\"").append(path).append(u"\"");

  PROCESS_INFORMATION info{};
  BOOL started = CreateProcessW(wstr(path), wstr(command_line), nullptr, nullptr, TRUE,
                                CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &startup, &info);
  IoFailure failure = last_error_failure();
  staged.hold.release();
  for (UniqueHandle& duplicate : duplicates) duplicate.reset();
  if (!started) return launch_error(failure);
  // Closed at once, the process handle first; the installer is not waited
  // for.
  UniqueProcess process(info);
  process.process.reset();
  return {};
}

}  // namespace quorrel
