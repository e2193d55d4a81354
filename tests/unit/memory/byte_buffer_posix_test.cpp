#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "memory/byte_buffer.h"
#include "verify/verify.h"

namespace quorrel {
namespace {

// How many of the pages of [p, p + bytes) are resident.
std::size_t resident_pages(const std::uint8_t* p, std::size_t bytes) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> flags((bytes + page - 1) / page);
  if (mincore(const_cast<std::uint8_t*>(p), bytes, flags.data()) != 0) return SIZE_MAX;
  std::size_t n = 0;
  for (unsigned char f : flags) n += f & 1;
  return n;
}

TEST(ByteBuffer, ReleasedFrontPagesGoBackWhileTheRestAndTheDigestStay) {
  constexpr std::size_t SIZE = 24 << 20;
  std::vector<std::uint8_t> all(SIZE);
  for (std::size_t i = 0; i < SIZE; ++i) all[i] = static_cast<std::uint8_t>(i * 7 + (i >> 12));
  ByteBuffer buffer;
  buffer.keep_sha256();
  buffer.reserve(SIZE);
  buffer.append(all);
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  ASSERT_EQ(resident_pages(buffer.data(), SIZE), SIZE / page);

  // Eight MiB and a bit: the pages wholly inside go, the partly used one stays.
  const std::size_t front = (8 << 20) + 100;
  buffer.release_front(front);
  EXPECT_EQ(resident_pages(buffer.data(), 8 << 20), 0u);
  EXPECT_EQ(resident_pages(buffer.data() + (8 << 20), SIZE - (8 << 20)), (SIZE - (8 << 20)) / page);
  EXPECT_EQ(buffer.size(), SIZE);
  EXPECT_TRUE(std::equal(all.begin() + (8 << 20), all.end(), buffer.data() + (8 << 20)));
  EXPECT_EQ(buffer.sha256_hex(), sha256_hex(all));

  // More than the contents is the whole contents; a small heap body is left
  // as it is.
  buffer.release_front(SIZE * 2);
  EXPECT_EQ(resident_pages(buffer.data(), SIZE), 0u);
  ByteBuffer small;
  const std::uint8_t bytes[] = {1, 2, 3};
  small.append(bytes);
  small.release_front(3);
  EXPECT_EQ(small.data()[2], 3);
}

TEST(ByteBuffer, AReservedBlocksPagesAreMadeReadyWithoutTouchingItsContents) {
  // Nothing is received: the pages come to be there all the same, and the
  // bytes received meanwhile are kept.
  constexpr std::size_t SIZE = 32 << 20;
  ByteBuffer buffer;
  buffer.reserve(SIZE);
  const std::uint8_t bytes[] = {'a', 'b', 'c'};
  buffer.append(bytes);
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  std::size_t resident = 0;
  for (int i = 0; i < 500 && resident < SIZE / page; ++i) {
    resident = resident_pages(buffer.data(), SIZE);
    if (resident < SIZE / page) usleep(10000);
  }
  EXPECT_EQ(resident, SIZE / page);
  EXPECT_EQ(std::memcmp(buffer.data(), "abc", 3), 0);
  EXPECT_EQ(buffer.data()[SIZE - 1], 0);
}

TEST(ByteBuffer, PagesAreMadeReadyOnlyAShortWayAheadOfWhatArrived) {
  // A length announced but not sent must not cost its memory: with nothing
  // received, no more than 64 MiB (and one 2 MiB step) of a 512 MiB block
  // is prepared; as bytes arrive, the preparation moves on.
  constexpr std::size_t SIZE = std::size_t{512} << 20;
  constexpr std::size_t LEAD = std::size_t{64} << 20;
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  ByteBuffer buffer;
  buffer.reserve(SIZE);
  auto wait_for_pages = [&](std::size_t pages) {
    std::size_t resident = 0;
    for (int i = 0; i < 500 && resident < pages; ++i) {
      resident = resident_pages(buffer.data(), SIZE);
      if (resident < pages) usleep(10000);
    }
    return resident;
  };
  EXPECT_GE(wait_for_pages(LEAD / page), LEAD / page);
  usleep(100000);  // time to run further, if it would
  EXPECT_LE(resident_pages(buffer.data(), SIZE), (LEAD + (2 << 20)) / page);

  std::vector<std::uint8_t> arrived(std::size_t{100} << 20, 7);
  buffer.append(arrived);
  EXPECT_GE(wait_for_pages((arrived.size() + LEAD) / page), (arrived.size() + LEAD) / page);
}

}  // namespace
}  // namespace quorrel
