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
#include "proof/piece_proof.h"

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

// One read of at most `room` bytes into `buffer` at `offset` of a file,
// not moving or using any shared position (several may run at once): the
// count read, 0 at the end of the file, or the failure.
using ReadAtCall = std::function<std::expected<std::size_t, IoFailure>(
    std::uint64_t offset, std::uint8_t* buffer, std::size_t room)>;

// The proof tag of the `length` bytes of a file at `offset`, read through
// `read_at` in parts that stay in the processor's cache; nullopt when the
// file ends before them. An interrupted read is issued again, any other
// failure is returned.
std::expected<std::optional<PieceTag>, IoFailure> tag_file_piece(const ProofKey& key,
                                                                 std::uint64_t offset,
                                                                 std::size_t length,
                                                                 const ReadAtCall& read_at);

}  // namespace quorrel
