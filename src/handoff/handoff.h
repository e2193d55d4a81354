#pragma once
// Saving the verified installer in the user's temporary directory and
// starting it without waiting.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>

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

// Writes `installer` to INSTALLER_ASSET_NAME in the temporary directory,
// reusing and emptying an existing file, and returns its path. The file is
// complete and closed on success; on failure it is left as it is. Failure
// texts are the system error's text alone, or "failed to write whole
// buffer". A failing temporary-directory query is an internal fault.
std::expected<NativePath, SetupError> stage_installer(std::span<const std::uint8_t> installer,
                                                      const WrittenPrefixFn& written = {});

// Starts the staged file as a new process with its quoted path as the whole
// command line, the bootstrapper's environment and current directory, and
// inheritable duplicates of the standard handles; does not wait. Failure:
// "couldn't launch installer: " and the system error's text.
std::expected<void, SetupError> launch_installer(const NativePath& path);

}  // namespace quorrel
