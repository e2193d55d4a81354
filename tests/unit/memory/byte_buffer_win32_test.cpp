#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "memory/byte_buffer.h"
#include "support/pseudo_random.h"
#include "verify/verify.h"

namespace quorrel {
namespace {

TEST(ByteBuffer, ABodyWithoutALengthMovesOnceThenGrowsInPlace) {
  // No reservation: the heap, then a page block, which the first growth
  // moves into room of its own; every later growth commits more of that room
  // where the block is, so nothing that arrived is copied again.
  ByteBuffer buffer;
  buffer.keep_sha256();
  std::vector<std::uint8_t> expected;
  std::uint32_t x = 777;
  const std::uint8_t* settled = nullptr;
  std::size_t growths_in_place = 0;
  std::size_t last_capacity = 0;
  while (expected.size() < (40u << 20)) {
    auto room = buffer.prepare(70000);
    test::fill_pseudo_random(room.first(70000), x);
    expected.insert(expected.end(), room.begin(), room.begin() + 70000);
    buffer.commit(70000);
    if (buffer.capacity() >= (4u << 20)) {
      if (settled == nullptr) settled = buffer.data();
      EXPECT_EQ(buffer.data(), settled);
      if (buffer.capacity() != last_capacity && last_capacity >= (4u << 20)) ++growths_in_place;
    }
    last_capacity = buffer.capacity();
  }
  EXPECT_GE(growths_in_place, 2u);
  ASSERT_EQ(buffer.size(), expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.data()));
  EXPECT_EQ(buffer.sha256_hex(), sha256_hex(expected));
}

}  // namespace
}  // namespace quorrel
