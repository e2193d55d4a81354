#pragma once
// Saving the verified installer in the user's temporary directory and
// starting it without waiting.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <utility>

#include "errors/setup_error.h"

namespace quorrel {

// A path as the platform's file calls take it: UTF-16 units on Windows (kept
// exactly as Windows returned them), bytes elsewhere.
#ifdef _WIN32
using NativePath = std::u16string;
#else
using NativePath = std::string;
#endif

// Told after each successful write how many bytes from the start of the
// installer are now in the file, so that the caller can give their memory
// back while the rest is written.
using WrittenPrefixFn = std::function<void(std::size_t)>;

// An open file handle (Windows) or descriptor (elsewhere), owned: closed
// when released or destroyed.
class HeldFile {
 public:
  HeldFile() = default;
  explicit HeldFile(std::intptr_t native) : native_(native) {}
  HeldFile(HeldFile&& other) noexcept : native_(std::exchange(other.native_, NONE)) {}
  HeldFile& operator=(HeldFile&& other) noexcept {
    if (this != &other) {
      release();
      native_ = std::exchange(other.native_, NONE);
    }
    return *this;
  }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  ~HeldFile() { release(); }

  bool held() const { return native_ != NONE; }
  std::intptr_t native() const { return native_; }
  void release();

 private:
  // INVALID_HANDLE_VALUE on Windows, and no descriptor elsewhere.
  static constexpr std::intptr_t NONE = -1;
  std::intptr_t native_ = NONE;
};

// The installer in the temporary directory, checked and held: the hold is
// a read-only handle that shares reading only, so that on Windows no
// process can write, replace, rename or delete the file while it is held
// (elsewhere it only keeps the file that was checked open).
struct StagedInstaller {
  NativePath path;
  HeldFile hold;
};

struct StagingOptions {
  // When given (64 lower-case hexadecimal digits), the installer's bytes
  // must have this SHA-256, taken of them before anything is written. A
  // caller that verified the bytes' digest itself leaves it empty: either
  // way the staged file is proven to hold exactly the bytes given.
  std::string digest;
  // Told after each write (see WrittenPrefixFn).
  WrittenPrefixFn written;
  // Called with the path between closing the written file and holding it,
  // where another process could change the file (a seam for tests).
  std::function<void(const NativePath&)> after_write;
};

// Writes `installer` to INSTALLER_ASSET_NAME in the temporary directory,
// reusing and emptying an existing file (never writing through a symbolic
// link or reparse point at that path, nor into a file with other hard
// links), then holds the file and proves through the hold that its bytes
// are the installer's (same size, and the keyed piece tags of
// proof/piece_proof.h taken of the installer while it was written).
// Failure texts are the
// system error's text alone, "failed to write whole buffer", or, when the
// held file's bytes are not the installer's, the checksum mismatch text. A
// failing temporary-directory query is an internal fault. On failure the
// file is left as it is.
std::expected<StagedInstaller, SetupError> stage_installer(std::span<const std::uint8_t> installer,
                                                           const StagingOptions& options = {});

// Starts the staged file as a new process with its quoted path as the whole
// command line, the bootstrapper's environment and current directory, and
// inheritable duplicates of the standard handles; does not wait. The hold is
// released once the start has returned, whatever its outcome. Failure:
// "couldn't launch installer: " and the system error's text.
std::expected<void, SetupError> launch_installer(StagedInstaller& staged);

}  // namespace quorrel
