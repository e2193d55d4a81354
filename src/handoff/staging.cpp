#include "handoff/staging.h"

#include <algorithm>
#include <vector>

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

std::expected<std::optional<PieceTag>, IoFailure> tag_file_piece(const ProofKey& key,
                                                                 std::uint64_t offset,
                                                                 std::size_t length,
                                                                 const ReadAtCall& read_at) {
  // Reads of 256 KiB: the file was just written and is in the cache, and a
  // part that fits the processor's cache is hashed while it is still there.
  constexpr std::size_t PART = std::size_t{256} << 10;
  std::vector<std::uint8_t> buffer(std::min(PART, length));
  PieceTagStream tag(key);
  std::size_t done = 0;
  while (done < length) {
    auto got = read_at(offset + done, buffer.data(), std::min(buffer.size(), length - done));
    if (!got) {
      if (got.error().kind() == IoKind::Interrupted) continue;
      return std::unexpected(got.error());
    }
    if (*got == 0) return std::nullopt;
    tag.update(std::span<const std::uint8_t>(buffer.data(), *got));
    done += *got;
  }
  return tag.finish();
}

}  // namespace quorrel
