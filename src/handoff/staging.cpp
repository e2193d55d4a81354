/*
 * Holds the platform-independent loops of staging: finding the temporary directory, writing the
 * installer and checking the file's bytes afterwards. The system calls come in as functions, so
 * the loops see only counts and failures and keep no state between calls.
 */
#include "handoff/staging.h"

#include <algorithm>
#include <vector>

#include "verify/sha256.h"

namespace quorrel {

std::optional<std::u16string> query_temp_directory(const TempPathQuery& query) {
  std::uint32_t room = TEMP_PATH_FIRST_ROOM;
  std::vector<char16_t> buffer;
  for (;;) {
    buffer.resize(room);
    TempPathCall call = query(room, buffer.data());
    // Zero counts as failure only together with an error code, so the query has to clear the last
    // error before its call.
    if (call.returned == 0 && call.last_error != 0) return std::nullopt;
    // A return equal to the room is neither a length that fits nor a larger size to ask for, so
    // the error code decides, and the room doubles up to UINT32_MAX.
    if (call.returned == room) {
      if (call.last_error != ERROR_INSUFFICIENT_BUFFER_CODE) return std::nullopt;
      if (room == UINT32_MAX) return std::nullopt;  // nothing larger can be offered
      room = room > UINT32_MAX / 2 ? UINT32_MAX : room * 2;
    } else if (call.returned > room) {
      // The return is the size needed: with room 100 and a return of 130, the next query offers
      // 130.
      room = call.returned;
    } else {
      return std::u16string(buffer.data(), call.returned);
    }
  }
}

std::expected<void, IoFailure> write_all_bytes(std::span<const std::uint8_t> bytes,
                                               const WriteCall& write, std::uint64_t max_chunk,
                                               const std::function<void(std::size_t)>& written_so_far) {
  const std::size_t total = bytes.size();
  while (!bytes.empty()) {
    auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes.size(), max_chunk));
    auto written = write(bytes.data(), length);
    if (!written) {
      // Nothing was taken off the span, so the same piece is written again.
      if (written.error().kind() == IoKind::Interrupted) continue;
      return std::unexpected(written.error());
    }
    if (*written == 0) {
      return std::unexpected(IoFailure::fixed(IoKind::WriteZero, std::string(WRITE_ZERO_TEXT)));
    }
    bytes = bytes.subspan(std::min<std::size_t>(*written, bytes.size()));
    // With 20 MiB in full pieces of 8 MiB, the reports are 8, 16 and 20 MiB. Empty input makes no
    // write and no report.
    if (written_so_far) written_so_far(total - bytes.size());
  }
  return {};
}

std::expected<bool, IoFailure> file_has_digest(std::uint64_t file_size, std::uint64_t expected_size,
                                               std::string_view digest_hex, const ReadCall& read) {
  if (file_size != expected_size) return false;
  // Reads of 256 KiB: the file was just written and is in the cache, and a
  // piece that fits the processor's cache is hashed while it is still there
  // (1 GiB: about 0.2 s less than with 4 MiB pieces).
  constexpr std::size_t PIECE = std::size_t{256} << 10;
  // The extra byte keeps the buffer from being empty for an empty file, and lets one read reveal a
  // small file that has grown.
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(PIECE, file_size + 1)));
  Sha256Stream digest;
  std::uint64_t total = 0;
  for (;;) {
    auto got = read(buffer.data(), buffer.size());
    if (!got) {
      if (got.error().kind() == IoKind::Interrupted) continue;
      return std::unexpected(got.error());
    }
    if (*got == 0) break;
    total += *got;
    if (total > expected_size) return false;
    digest.update(std::span<const std::uint8_t>(buffer.data(), *got));
  }
  return total == expected_size && digest.hex() == digest_hex;
}

}  // namespace quorrel
