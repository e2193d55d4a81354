// The stand-in's staging and launch: POSIX files and posix_spawn, with the
// same write loop and texts as on Windows.
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "handoff/handoff.h"
#include "handoff/staging.h"
#include "product/names.h"

extern char** environ;

namespace quorrel {
namespace {

IoFailure errno_failure(int code) { return IoFailure::from_system_code(code); }

SetupError io_setup_error(const IoFailure& failure) { return SetupError{render_io_failure(failure)}; }

// The stand-in writes in pieces of this size (Linux would stop at
// 0x7ffff000 bytes a call anyway) and reports each one, so that the body's
// pages already written can be handed to the file's cache for the pieces
// still to come: writing a large installer then takes no memory beyond the
// body's own, and no fresh pages.
constexpr std::uint64_t STAND_IN_WRITE_PIECE = std::uint64_t{8} << 20;

}  // namespace

std::expected<NativePath, SetupError> stage_installer(std::span<const std::uint8_t> installer,
                                                      const WrittenPrefixFn& written_prefix) {
  const char* tmpdir = std::getenv("TMPDIR");
  std::string directory = (tmpdir != nullptr && *tmpdir != '\0') ? tmpdir : "/tmp";
  NativePath path = join_staging_path<char>(directory, INSTALLER_ASSET_NAME, '/');

  // Reused and emptied when it exists, like the Windows file; mode 0700 so
  // that it can be started.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0700);
  if (fd < 0) return std::unexpected(io_setup_error(errno_failure(errno)));
  // Only a file with contents is emptied, like the Windows file that already
  // existed: on ext4, truncating even an empty file marks it as replaced by
  // truncation, and closing it then starts writing all of it out (about
  // 0.2 s per GiB spent in close).
  struct stat status {};
  if (::fstat(fd, &status) != 0 || (status.st_size > 0 && ::ftruncate(fd, 0) != 0) ||
      ::fchmod(fd, 0700) != 0) {
    IoFailure failure = errno_failure(errno);
    ::close(fd);
    return std::unexpected(io_setup_error(failure));
  }
  auto written = write_all_bytes(
      installer,
      [fd](const std::uint8_t* data, std::uint32_t length) -> std::expected<std::uint32_t, IoFailure> {
        ssize_t n = ::write(fd, data, length);
        if (n < 0) return std::unexpected(errno_failure(errno));
        return static_cast<std::uint32_t>(n);
      },
      STAND_IN_WRITE_PIECE, written_prefix);
  ::close(fd);
  if (!written) return std::unexpected(io_setup_error(written.error()));
  return path;
}

std::expected<void, SetupError> launch_installer(const NativePath& path) {
  // The child inherits descriptors 0 to 2 (and nothing else: the program's
  // own descriptors are all close-on-exec) and is not waited for.
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  pid_t child = 0;
  int result = ::posix_spawn(&child, path.c_str(), nullptr, nullptr, argv, environ);
  if (result != 0) {
    return std::unexpected(
        SetupError{"couldn't launch installer: " + render_io_failure(errno_failure(result))});
  }
  return {};
}

}  // namespace quorrel
