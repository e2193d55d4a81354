// The raw DEFLATE decoder on streams made by zlib and by hand
// (tests/support/make-inflate-cases writes them when the tests are built).

#include "inflate/inflate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quorrel {
namespace {

struct InflateCase {
  std::string name;
  std::vector<std::uint8_t> stream;
  std::size_t capacity;  // the output buffer handed over
  bool inflates;
  std::vector<std::uint8_t> expected;
};

const std::vector<InflateCase>& cases() {
  static const std::vector<InflateCase> all = {
#include "inflate_cases.inc"
  };
  return all;
}

// Bytes after the output buffer that the decoder must leave alone.
constexpr std::size_t GUARD = 64;
constexpr std::uint8_t GUARD_BYTE = 0xA5;

// Inflates into the first `capacity` bytes of a buffer with a guard behind
// them, from an input of exactly the stream's size.
std::optional<std::size_t> inflate_guarded(const std::vector<std::uint8_t>& stream,
                                           std::size_t capacity,
                                           std::vector<std::uint8_t>& buffer) {
  buffer.assign(capacity + GUARD, GUARD_BYTE);
  const std::vector<std::uint8_t> input(stream);
  const auto result = inflate_raw(input, std::span(buffer).first(capacity));
  for (std::size_t i = capacity; i < buffer.size(); ++i) {
    if (buffer[i] != GUARD_BYTE) {
      ADD_FAILURE() << "wrote past the output buffer at " << i;
      break;
    }
  }
  return result;
}

TEST(Inflate, EachCaseInflatesToItsBytesOrFails) {
  ASSERT_FALSE(cases().empty());
  for (const InflateCase& c : cases()) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> buffer;
    const auto written = inflate_guarded(c.stream, c.capacity, buffer);
    if (!c.inflates) {
      EXPECT_EQ(written, std::nullopt);
      continue;
    }
    ASSERT_EQ(written, c.expected.size());
    EXPECT_TRUE(std::equal(c.expected.begin(), c.expected.end(), buffer.begin()));
  }
}

TEST(Inflate, OutputOneByteLargerThanTheBufferFailsInsideIt) {
  for (const InflateCase& c : cases()) {
    if (!c.inflates || c.expected.empty()) continue;
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> buffer;
    EXPECT_EQ(inflate_guarded(c.stream, c.expected.size() - 1, buffer), std::nullopt);
  }
}

TEST(Inflate, EveryCutOfAStreamFails) {
  // Each cut of the small streams, a few of the large ones: a stream ends
  // with its final block, never before.
  for (const InflateCase& c : cases()) {
    if (!c.inflates) continue;
    SCOPED_TRACE(c.name);
    const std::size_t size = c.stream.size();
    const std::size_t step = size <= 400 ? 1 : size / 97 + 1;
    for (std::size_t cut = 0; cut < size; cut += step) {
      const std::vector<std::uint8_t> prefix(c.stream.begin(), c.stream.begin() + cut);
      std::vector<std::uint8_t> buffer;
      EXPECT_EQ(inflate_guarded(prefix, c.capacity, buffer), std::nullopt) << "cut at " << cut;
    }
    const std::vector<std::uint8_t> last_byte_missing(c.stream.begin(), c.stream.end() - 1);
    std::vector<std::uint8_t> buffer;
    EXPECT_EQ(inflate_guarded(last_byte_missing, c.capacity, buffer), std::nullopt);
  }
}

}  // namespace
}  // namespace quorrel
