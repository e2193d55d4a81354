#include "memory/byte_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

#include "support/pseudo_random.h"
#include "verify/blake2b.h"
#include "verify/verify.h"

namespace quorrel {
namespace {

TEST(ByteBuffer, ReceivingIntoAReservedBufferNeverMovesIt) {
  ByteBuffer buffer;
  buffer.reserve(1 << 20);
  const std::uint8_t* start = buffer.data();
  std::size_t total = 0;
  while (total < (1u << 20)) {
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

TEST(ByteBuffer, GrowingPastPageSizesKeepsEveryByte) {
  // No reservation: small heap blocks, then page memory, then remapped growth.
  ByteBuffer buffer;
  std::vector<std::uint8_t> expected;
  std::uint32_t x = 12345;
  while (expected.size() < (9u << 20)) {
    auto room = buffer.prepare(70000);
    test::fill_pseudo_random(room.first(70000), x);
    expected.insert(expected.end(), room.begin(), room.begin() + 70000);
    buffer.commit(70000);
  }
  ASSERT_EQ(buffer.size(), expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.data()));
}

TEST(ByteBuffer, KeptDigestFollowsEveryWayBytesArrive) {
  std::vector<std::uint8_t> all(3 << 20);
  std::iota(all.begin(), all.end(), 0);
  const std::span<const std::uint8_t> bytes(all);
  const std::string expected = sha256_hex(bytes);

  ByteBuffer buffer;
  EXPECT_FALSE(buffer.sha256_hex().has_value());
  buffer.append(bytes.first(10));  // before hashing was asked for
  buffer.keep_sha256();
  buffer.reserve(all.size());
  auto room = buffer.prepare(1 << 20);
  std::memcpy(room.data(), bytes.data() + 10, 1 << 20);
  buffer.commit(1 << 20);
  buffer.append(bytes.subspan(10 + (1 << 20)));
  EXPECT_EQ(buffer.sha256_hex(), expected);

  // A body received elsewhere and moved in is hashed whole.
  ByteBuffer early;
  early.append(bytes);
  ByteBuffer target;
  target.keep_sha256();
  target = std::move(early);
  EXPECT_EQ(target.sha256_hex(), expected);

  // Moving the buffer on keeps its digest; clearing restarts it.
  ByteBuffer moved = std::move(target);
  EXPECT_EQ(moved.sha256_hex(), expected);
  moved.clear();
  EXPECT_EQ(moved.sha256_hex(), sha256_hex({}));
}

// Bodies of 8 MiB and more are hashed on a thread behind the receiver. The
// digest must be the same however the bytes arrive: into a reserved block,
// into one that grows (and so moves) while the thread is hashing, in small
// frames or large reads.
TEST(ByteBuffer, KeptDigestOfALargeBodyIsRightWhateverTheArrival) {
  std::vector<std::uint8_t> all((20 << 20) + 12345);
  std::uint32_t x = 777;
  test::fill_pseudo_random(all, x);
  const std::string expected = sha256_hex(all);
  const auto expected_blake = blake2b512(all);
  struct Case {
    const char* name;
    bool reserve;
    std::size_t piece;
    bool blake;  // the BLAKE2b-512 kept beside the SHA-256
  };
  for (const Case& c : {Case{"reserved, 16 KiB frames", true, 16384, false},
                        Case{"reserved, 300 KiB reads", true, 300000, false},
                        Case{"growing, 16 KiB frames", false, 16384, false},
                        Case{"growing, 1 MiB reads", false, 1 << 20, false},
                        Case{"both digests, reserved, 16 KiB frames", true, 16384, true},
                        Case{"both digests, growing, 300 KiB reads", false, 300000, true}}) {
    SCOPED_TRACE(c.name);
    ByteBuffer buffer;
    if (c.blake) {
      buffer.keep_blake2b512();
    } else {
      buffer.keep_sha256();
    }
    if (c.reserve) buffer.reserve(all.size());
    for (std::size_t at = 0; at < all.size(); at += c.piece) {
      const std::size_t n = std::min(c.piece, all.size() - at);
      auto room = buffer.prepare(n);
      std::memcpy(room.data(), all.data() + at, n);
      buffer.commit(n);
    }
    EXPECT_EQ(buffer.sha256_hex(), expected);
    if (c.blake) {
      EXPECT_EQ(buffer.blake2b512(), expected_blake);
    } else {
      EXPECT_FALSE(buffer.blake2b512().has_value());
    }
    ASSERT_TRUE(std::equal(all.begin(), all.end(), buffer.data()));

    // Cleared while nothing is pending, then filled again: a fresh digest.
    buffer.clear();
    buffer.append(std::span<const std::uint8_t>(all).first(9 << 20));
    EXPECT_EQ(buffer.sha256_hex(), sha256_hex(std::span<const std::uint8_t>(all).first(9 << 20)));
    if (c.blake) {
      EXPECT_EQ(buffer.blake2b512(), blake2b512(std::span<const std::uint8_t>(all).first(9 << 20)));
    }
  }
}

// The BLAKE2b-512 asked for after bytes arrived (and after the SHA-256 was
// already kept) covers them all, and stays kept through moves and clears.
TEST(ByteBuffer, KeptBlake2bCoversWhatCameBeforeAndFollowsTheBuffer) {
  std::vector<std::uint8_t> all(3 << 20);
  std::iota(all.begin(), all.end(), 0);
  const std::span<const std::uint8_t> bytes(all);
  ByteBuffer buffer;
  buffer.keep_sha256();
  buffer.append(bytes.first(1000));
  buffer.keep_blake2b512();
  buffer.append(bytes.subspan(1000));
  EXPECT_EQ(buffer.blake2b512(), blake2b512(bytes));
  EXPECT_EQ(buffer.sha256_hex(), sha256_hex(bytes));

  ByteBuffer early;
  early.append(bytes);
  ByteBuffer target;
  target.keep_blake2b512();
  target = std::move(early);
  EXPECT_EQ(target.blake2b512(), blake2b512(bytes));
  target.clear();
  EXPECT_EQ(target.blake2b512(), blake2b512({}));
  // A known value: BLAKE2b-512 of "abc" (RFC 7693, appendix A).
  target.append(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>("abc"), 3));
  const auto abc = *target.blake2b512();
  EXPECT_EQ(abc[0], 0xBA);
  EXPECT_EQ(abc[1], 0x80);
  EXPECT_EQ(abc[63], 0x23);
}

TEST(ByteBuffer, ALargeBodyCanBeDroppedOrMovedWhileItIsBeingHashed) {
  std::vector<std::uint8_t> all(32 << 20, 0x5a);
  // Dropped right after the last piece: the hashing thread is stopped, not
  // left reading freed memory.
  {
    ByteBuffer buffer;
    buffer.keep_sha256();
    buffer.reserve(all.size());
    buffer.append(all);
  }
  // Moved while hashing: the digest goes with the block.
  ByteBuffer buffer;
  buffer.keep_sha256();
  buffer.reserve(all.size());
  buffer.append(all);
  ByteBuffer moved = std::move(buffer);
  ByteBuffer assigned;
  assigned = std::move(moved);
  EXPECT_EQ(assigned.sha256_hex(), sha256_hex(all));
}

}  // namespace
}  // namespace quorrel
