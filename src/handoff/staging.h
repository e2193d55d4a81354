#pragma once
// The platform-neutral steps of staging, each taking the platform call as a
// parameter so that it can be driven by a fake that fails on demand.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "errors/io_failure.h"

namespace quorrel {

inline constexpr std::uint32_t TEMP_PATH_FIRST_ROOM = 512;
inline constexpr std::uint32_t ERROR_INSUFFICIENT_BUFFER_CODE = 122;
inline constexpr std::uint32_t MAX_WRITE_CHUNK = 4294967295u;
inline constexpr std::string_view WRITE_ZERO_TEXT = "failed to write whole buffer";

// One temporary-directory query: the last error is cleared before it and
// read after it.
struct TempPathCall {
  std::uint32_t returned = 0;    // the value the call returned (k)
  std::uint32_t last_error = 0;  // the last error right after the call
};
using TempPathQuery = std::function<TempPathCall(std::uint32_t room, char16_t* buffer)>;

// The length protocol: k < n done (first k units); k = n with error 122
// doubles the room (capped at 4294967295); k > n asks again with room k;
// k = 0 with an error, or k = n with another error, is a failure (nullopt).
std::optional<std::u16string> query_temp_directory(const TempPathQuery& query);

// Joins the directory text and a file name as one path component: one
// separator in between unless the directory is empty or ends in '\' or '/'.
template <class Char>
std::basic_string<Char> join_staging_path(std::basic_string_view<Char> directory,
                                          std::basic_string_view<Char> name, Char separator) {
  std::basic_string<Char> path(directory);
  if (!path.empty() && path.back() != Char('\\') && path.back() != Char('/')) {
    path.push_back(separator);
  }
  path.append(name);
  return path;
}

// One synchronous write at the current position: the count written, or the
// failure.
using WriteCall =
    std::function<std::expected<std::uint32_t, IoFailure>(const std::uint8_t*, std::uint32_t)>;

// Writes all bytes in order, at most `max_chunk` per call; a call that
// reports 0 bytes ends with "failed to write whole buffer" (kind write
// zero), an interrupted call is issued again, any other failure ends the
// loop. No call at all for an empty buffer. After each call that wrote
// something, `written_so_far` (when given) is told how many bytes from the
// start are written.
std::expected<void, IoFailure> write_all_bytes(
    std::span<const std::uint8_t> bytes, const WriteCall& write,
    std::uint64_t max_chunk = MAX_WRITE_CHUNK,
    const std::function<void(std::size_t)>& written_so_far = {});

// One read at the current position into `buffer` (at most `room` bytes):
// the count read, 0 at the end of the file, or the failure.
using ReadCall = std::function<std::expected<std::size_t, IoFailure>(std::uint8_t* buffer,
                                                                     std::size_t room)>;

// Whether a file of `file_size` bytes, read from its start through `read`,
// holds exactly `expected_size` bytes whose SHA-256 is `digest_hex` (lower
// case). A size that differs answers at once; an interrupted read is
// issued again, any other failure is returned.
std::expected<bool, IoFailure> file_has_digest(std::uint64_t file_size, std::uint64_t expected_size,
                                               std::string_view digest_hex, const ReadCall& read);

}  // namespace quorrel
