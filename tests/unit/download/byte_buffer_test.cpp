/*
 * Checks the memory rules of ByteBuffer: a reserved block stays put while prepare and commit fill
 * it, an impossible reservation does no harm, and a move hands over the block itself.
 */
#include "download/byte_buffer.h"

#include <gtest/gtest.h>

#include <cstring>

namespace quorrel {
namespace {

TEST(ByteBuffer, ReceivingIntoAReservedBufferNeverMovesIt) {
  ByteBuffer buffer;
  buffer.reserve(1 << 20);
  const std::uint8_t* start = buffer.data();
  std::size_t total = 0;
  while (total < (1u << 20)) {
    // The room may be larger than the one byte asked for. Capping it at 65536 gives each piece its
    // own fill value, so the byte at 65536 * 3 must read 3.
    auto room = buffer.prepare(1);
    std::size_t n = std::min<std::size_t>(room.size(), 65536);
    std::memset(room.data(), static_cast<int>(total / 65536), n);
    buffer.commit(n);
    total += n;
  }
  EXPECT_EQ(buffer.data(), start);
  EXPECT_EQ(buffer.size(), 1u << 20);
  EXPECT_EQ(buffer.data()[65536 * 3], 3);
}

TEST(ByteBuffer, AnImpossibleReservationIsSkippedNotFatal) {
  // A hostile Content-Length: the buffer stays usable and grows on demand.
  ByteBuffer buffer;
  buffer.reserve(SIZE_MAX / 2);
  EXPECT_LT(buffer.capacity(), SIZE_MAX / 2);
  const std::uint8_t bytes[] = {1, 2, 3};
  buffer.append(bytes);
  ASSERT_EQ(buffer.size(), 3u);
  EXPECT_EQ(buffer.data()[2], 3);
}

TEST(ByteBuffer, MovesTransferTheBlock) {
  ByteBuffer a;
  const std::uint8_t bytes[] = {9, 8, 7};
  a.append(bytes);
  const std::uint8_t* block = a.data();
  ByteBuffer b = std::move(a);
  EXPECT_EQ(b.data(), block);
  EXPECT_EQ(b.size(), 3u);
  EXPECT_EQ(a.size(), 0u);
  EXPECT_EQ(a.data(), nullptr);
}

}  // namespace
}  // namespace quorrel
