// The stand-in's staging and launch: POSIX files and posix_spawn, with the
// same write loop and texts as on Windows.
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "handoff/handoff.h"
#include "handoff/staging.h"
#include "product/names.h"
#include "proof/piece_proof.h"
#include "verify/verify.h"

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

void HeldFile::release() {
  if (held()) ::close(static_cast<int>(native_));
  native_ = NONE;
}

std::expected<StagedInstaller, SetupError> stage_installer(std::span<const std::uint8_t> installer,
                                                           const StagingOptions& options) {
  const char* tmpdir = std::getenv("TMPDIR");
  std::string directory = (tmpdir != nullptr && *tmpdir != '\0') ? tmpdir : "/tmp";
  NativePath path = join_staging_path<char>(directory, INSTALLER_ASSET_NAME, '/');
  // Bytes that are not the ones the caller verified are not written.
  if (!options.digest.empty() && sha256_hex(installer) != options.digest) {
    return std::unexpected(SetupError{std::string(CHECKSUM_MISMATCH_TEXT)});
  }

  // Reused and emptied when it exists, like the Windows file; mode 0700 so
  // that it can be started. A symbolic link at the path is not followed
  // (ELOOP), and a file with other hard links is not written (EMLINK): the
  // bytes would land in a file elsewhere that someone else chose.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0700);
  if (fd < 0) return std::unexpected(io_setup_error(errno_failure(errno)));
  // Only a file with contents is emptied, like the Windows file that already
  // existed: on ext4, truncating even an empty file marks it as replaced by
  // truncation, and closing it then starts writing all of it out (about
  // 0.2 s per GiB spent in close).
  struct stat status {};
  int failed = 0;
  if (::fstat(fd, &status) != 0) {
    failed = errno;
  } else if (status.st_nlink > 1) {
    failed = EMLINK;
  } else if ((status.st_size > 0 && ::ftruncate(fd, 0) != 0) || ::fchmod(fd, 0700) != 0) {
    failed = errno;
  }
  if (failed != 0) {
    ::close(fd);
    return std::unexpected(io_setup_error(errno_failure(failed)));
  }
  // The proof's tags of the installer are taken while it is written, by
  // threads of their own; a piece's memory is given back only once it is
  // both written and tagged.
  const ProofKey key = ProofKey::fresh();
  BackgroundPieceTags installer_tags(key, installer, proof_tagging_threads());
  auto written = write_all_bytes(
      installer,
      [fd](const std::uint8_t* data,
           std::uint32_t length) -> std::expected<std::uint32_t, IoFailure> {
        ssize_t n = ::write(fd, data, length);
        if (n < 0) return std::unexpected(errno_failure(errno));
        return static_cast<std::uint32_t>(n);
      },
      STAND_IN_WRITE_PIECE,
      [&](std::size_t so_far) {
        installer_tags.wait_for(so_far);
        if (options.written) options.written(so_far);
      });
  ::close(fd);
  if (!written) return std::unexpected(io_setup_error(written.error()));
  const std::vector<PieceTag> tags = installer_tags.finish();
  if (options.after_write) options.after_write(path);

  // The hold: the file opened again, read-only and without following a
  // link, and proven through that descriptor to hold the installer's bytes
  // (piece_proof.h), its pieces read on several threads. POSIX has no share modes, so
  // unlike on Windows the hold does not keep other writers out.
  HeldFile hold(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!hold.held()) return std::unexpected(io_setup_error(errno_failure(errno)));
  const int held = static_cast<int>(hold.native());
  if (::fstat(held, &status) != 0) return std::unexpected(io_setup_error(errno_failure(errno)));
  const std::uint64_t size =
      S_ISREG(status.st_mode) ? static_cast<std::uint64_t>(status.st_size) : UINT64_MAX;
  auto read_at = [held](std::uint64_t at, std::uint8_t* buffer,
                        std::size_t room) -> std::expected<std::size_t, IoFailure> {
    ssize_t n = ::pread(held, buffer, room, static_cast<off_t>(at));
    if (n < 0) return std::unexpected(errno_failure(errno));
    return static_cast<std::size_t>(n);
  };
  auto tag_piece = [&key, &read_at](std::uint64_t offset, std::size_t length) {
    return tag_file_piece(key, offset, length, read_at);
  };
  std::expected<bool, IoFailure> same = false;
  if (size == installer.size()) same = copy_has_tags(size, tags, tag_piece, proof_threads());
  // Bytes added while the pieces were read are not the installer's either.
  if (same && *same &&
      (::fstat(held, &status) != 0 || status.st_size != static_cast<off_t>(size))) {
    same = false;
  }
  if (!same) return std::unexpected(io_setup_error(same.error()));
  if (!*same) return std::unexpected(SetupError{std::string(CHECKSUM_MISMATCH_TEXT)});
  return StagedInstaller{std::move(path), std::move(hold)};
}

std::expected<void, SetupError> launch_installer(StagedInstaller& staged) {
  // The child inherits descriptors 0 to 2 (and nothing else: the program's
  // own descriptors are all close-on-exec) and is not waited for.
  const NativePath& path = staged.path;
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  pid_t child = 0;
  int result = ::posix_spawn(&child, path.c_str(), nullptr, nullptr, argv, environ);
  staged.hold.release();
  if (result != 0) {
    return std::unexpected(
        SetupError{"couldn't launch installer: " + render_io_failure(errno_failure(result))});
  }
  return {};
}

}  // namespace quorrel
