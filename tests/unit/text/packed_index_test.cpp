// A packed index stored plain and as a DEFLATE stream, and a stream that
// does not inflate to its packed size, which ends the program.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "text/encoding_tables.h"

namespace quorrel::encoding_tables {
namespace {

// Pointers 100 to 104: U+4E00, U+4E01, none, none, U+4E03.
constexpr std::array<std::uint8_t, 7> PACKED = {0xC0, 0x00, 0x4E, 0x00, 48 + 1, 0x5F + 2, 48 + 2};
// The same bytes as one final stored block.
constexpr std::array<std::uint8_t, 12> DEFLATED = {0x01, 0x07, 0x00, 0xF8,   0xFF,     0xC0,
                                                   0x00, 0x4E, 0x00, 48 + 1, 0x5F + 2, 48 + 2};

void expect_index(const PackedIndex& index) {
  EXPECT_EQ(index.code_point(99), 0u);
  EXPECT_EQ(index.code_point(100), 0x4E00u);
  EXPECT_EQ(index.code_point(101), 0x4E01u);
  EXPECT_EQ(index.code_point(102), 0u);
  EXPECT_EQ(index.code_point(103), 0u);
  EXPECT_EQ(index.code_point(104), 0x4E03u);
  EXPECT_EQ(index.code_point(105), 0u);
}

TEST(PackedIndex, PlainAndDeflatedStorageGiveTheSameCodePoints) {
  const PackedIndex plain{100, 5, PackedIndex::Storage::Plain, PACKED.size(), PACKED};
  const PackedIndex deflated{100, 5, PackedIndex::Storage::Deflated, PACKED.size(), DEFLATED};
  expect_index(plain);
  expect_index(deflated);
}

TEST(PackedIndexDeathTest, AStreamThatDoesNotInflateToItsPackedSizeIsAnInternalFault) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::array<std::uint8_t, 12> bad_check = DEFLATED;
  bad_check[3] ^= 1;  // the stored block's length check
  const std::array<std::uint8_t, 12> short_stream = DEFLATED;
  const PackedIndex corrupt{100, 5, PackedIndex::Storage::Deflated, PACKED.size(), bad_check};
  const PackedIndex shorter{100, 5, PackedIndex::Storage::Deflated, PACKED.size() + 1,
                            short_stream};
  EXPECT_DEATH(corrupt.code_point(100), "a compressed text decoding index does not inflate");
  EXPECT_DEATH(shorter.code_point(100), "a compressed text decoding index does not inflate");
}

}  // namespace
}  // namespace quorrel::encoding_tables
