#include "inflate/inflate.h"

#include <array>

namespace quorrel {

namespace {

constexpr int MAX_BITS = 15;            // longest code
constexpr int MAX_LITERAL_CODES = 288;  // literal/length alphabet with its two unused codes
constexpr int MAX_DISTANCE_CODES = 30;

// Lengths 3..258 and distances 1..32768: the base of each code and the
// number of extra bits that follow it (RFC 1951, 3.2.5).
constexpr std::array<std::uint16_t, 29> LENGTH_BASE = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                       15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                       67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> LENGTH_EXTRA = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> DISTANCE_BASE = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> DISTANCE_EXTRA = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                         4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                         9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// The order in which a dynamic block gives the code lengths of its code
// length alphabet.
constexpr std::array<std::uint8_t, 19> CODE_LENGTH_ORDER = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                            11, 4,  12, 3, 13, 2, 14, 1, 15};

// A canonical Huffman code as its code lengths define it: how many codes
// each length has, and the symbols in code order. That is all a decoder
// needs, since canonical codes of one length are consecutive numbers.
struct Code {
  std::array<std::uint16_t, MAX_BITS + 1> count{};
  std::array<std::uint16_t, MAX_LITERAL_CODES> symbol{};
};

enum class Built { Complete, Incomplete, Bad };

// Builds `code` from one length per symbol (0: the symbol has no code).
// A code with more codes than its lengths allow is Bad; one that leaves
// bit patterns unused is Incomplete.
Built build(Code& code, std::span<const std::uint8_t> lengths) {
  code.count.fill(0);
  for (std::uint8_t length : lengths) ++code.count[length];
  int left = 1;
  for (int length = 1; length <= MAX_BITS; ++length) {
    left = (left << 1) - code.count[length];
    if (left < 0) return Built::Bad;
  }
  std::array<std::uint16_t, MAX_BITS + 1> next{};
  for (int length = 1; length < MAX_BITS; ++length)
    next[length + 1] = next[length] + code.count[length];
  for (std::size_t s = 0; s < lengths.size(); ++s)
    if (lengths[s] != 0) code.symbol[next[lengths[s]]++] = static_cast<std::uint16_t>(s);
  return left == 0 ? Built::Complete : Built::Incomplete;
}

// Whether an incomplete literal/length or distance code may stand: as zlib
// decides, when it has no code at all or a single one of one bit (a block
// of one symbol); a bit pattern outside it is then an error when it comes.
bool usable(const Code& code, Built built) {
  if (built == Built::Complete) return true;
  if (built == Built::Bad) return false;
  int codes = 0;
  for (int length = 1; length <= MAX_BITS; ++length) codes += code.count[length];
  return codes == 0 || (codes == 1 && code.count[1] == 1);
}

class Inflater {
 public:
  Inflater(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) : in_(in), out_(out) {}

  std::optional<std::size_t> run() {
    bool last = false;
    while (!last) {
      last = bits(1) == 1;
      bool ok = false;  // block type 3 is reserved: an error
      switch (bits(2)) {
        case 0:
          ok = stored();
          break;
        case 1:
          ok = fixed();
          break;
        case 2:
          ok = dynamic();
          break;
      }
      if (!ok || ended_) return std::nullopt;
    }
    // The final block ends the stream; the bits left in its last byte are
    // padding, and nothing may follow.
    if (in_at_ != in_.size()) return std::nullopt;
    return out_at_;
  }

 private:
  // The next `n` bits (n <= 16), least significant first. Past the end of
  // the input they read as 0 and `ended_` is set; callers check it before
  // they act on what they read.
  unsigned bits(int n) {
    while (held_count_ < n) {
      if (in_at_ == in_.size()) {
        ended_ = true;
        return 0;
      }
      held_ |= std::uint32_t{in_[in_at_++]} << held_count_;
      held_count_ += 8;
    }
    const unsigned value = held_ & ((1u << n) - 1);
    held_ >>= n;
    held_count_ -= n;
    return value;
  }

  // One symbol of `code`, its bits read one at a time (a Huffman code's
  // bits come most significant first); -1 for a pattern the code lacks.
  int decode(const Code& code) {
    int value = 0;  // the bits read so far
    int first = 0;  // the first code of the current length
    int index = 0;  // the position of that code's symbol
    for (int length = 1; length <= MAX_BITS; ++length) {
      value |= static_cast<int>(bits(1));
      const int count = code.count[length];
      if (value - first < count) return code.symbol[index + value - first];
      index += count;
      first = (first + count) << 1;
      value <<= 1;
    }
    return -1;
  }

  bool stored() {
    held_ = 0;  // the rest of the current byte
    held_count_ = 0;
    if (in_.size() - in_at_ < 4) return false;
    const unsigned length = in_[in_at_] | in_[in_at_ + 1] << 8;
    const unsigned check = in_[in_at_ + 2] | in_[in_at_ + 3] << 8;
    in_at_ += 4;
    if (check != (~length & 0xFFFF)) return false;
    if (in_.size() - in_at_ < length || out_.size() - out_at_ < length) return false;
    for (unsigned i = 0; i < length; ++i) out_[out_at_++] = in_[in_at_++];
    return true;
  }

  bool fixed() {
    std::array<std::uint8_t, MAX_LITERAL_CODES + MAX_DISTANCE_CODES> lengths{};
    for (int s = 0; s < MAX_LITERAL_CODES; ++s)
      lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    for (int s = 0; s < MAX_DISTANCE_CODES; ++s) lengths[MAX_LITERAL_CODES + s] = 5;
    Code literals;
    Code distances;
    build(literals, std::span(lengths).first(MAX_LITERAL_CODES));
    build(distances, std::span(lengths).subspan(MAX_LITERAL_CODES));
    return codes(literals, distances);
  }

  bool dynamic() {
    const int literal_count = static_cast<int>(bits(5)) + 257;
    const int distance_count = static_cast<int>(bits(5)) + 1;
    const int length_code_count = static_cast<int>(bits(4)) + 4;
    if (ended_ || literal_count > 286 || distance_count > MAX_DISTANCE_CODES) return false;

    std::array<std::uint8_t, 19> length_lengths{};
    for (int i = 0; i < length_code_count; ++i)
      length_lengths[CODE_LENGTH_ORDER[i]] = static_cast<std::uint8_t>(bits(3));
    Code length_code;
    if (ended_ || build(length_code, length_lengths) != Built::Complete) return false;

    // The literal/length and distance lengths, as one sequence: a repeat
    // may run from one into the other.
    std::array<std::uint8_t, 286 + MAX_DISTANCE_CODES> lengths{};
    const int total = literal_count + distance_count;
    for (int at = 0; at < total;) {
      const int symbol = decode(length_code);
      if (ended_ || symbol < 0) return false;
      if (symbol < 16) {
        lengths[at++] = static_cast<std::uint8_t>(symbol);
        continue;
      }
      std::uint8_t value = 0;
      int repeat = 0;
      if (symbol == 16) {
        if (at == 0) return false;  // nothing to repeat
        value = lengths[at - 1];
        repeat = 3 + static_cast<int>(bits(2));
      } else if (symbol == 17) {
        repeat = 3 + static_cast<int>(bits(3));
      } else {
        repeat = 11 + static_cast<int>(bits(7));
      }
      if (ended_ || at + repeat > total) return false;
      while (repeat-- > 0) lengths[at++] = value;
    }
    if (lengths[256] == 0) return false;  // a block needs its end code

    Code literals;
    Code distances;
    const auto literal_lengths = std::span(lengths).first(literal_count);
    const auto distance_lengths = std::span(lengths).subspan(literal_count, distance_count);
    if (!usable(literals, build(literals, literal_lengths))) return false;
    if (!usable(distances, build(distances, distance_lengths))) return false;
    return codes(literals, distances);
  }

  // The symbols of one Huffman block, up to its end code.
  bool codes(const Code& literals, const Code& distances) {
    for (;;) {
      const int symbol = decode(literals);
      if (ended_ || symbol < 0) return false;
      if (symbol < 256) {
        if (out_at_ == out_.size()) return false;
        out_[out_at_++] = static_cast<std::uint8_t>(symbol);
        continue;
      }
      if (symbol == 256) return true;
      const int length_code = symbol - 257;
      if (length_code >= static_cast<int>(LENGTH_BASE.size())) return false;
      const std::size_t length = LENGTH_BASE[length_code] + bits(LENGTH_EXTRA[length_code]);
      const int distance_code = decode(distances);
      if (ended_ || distance_code < 0 || distance_code >= MAX_DISTANCE_CODES) return false;
      const std::size_t distance =
          DISTANCE_BASE[distance_code] + bits(DISTANCE_EXTRA[distance_code]);
      if (ended_ || distance > out_at_ || length > out_.size() - out_at_) return false;
      // Byte by byte: the copy may overlap what it writes.
      for (std::size_t i = 0; i < length; ++i, ++out_at_) out_[out_at_] = out_[out_at_ - distance];
    }
  }

  std::span<const std::uint8_t> in_;
  std::span<std::uint8_t> out_;
  std::size_t in_at_ = 0;
  std::size_t out_at_ = 0;
  std::uint32_t held_ = 0;  // bits read from the input and not yet used
  int held_count_ = 0;
  bool ended_ = false;  // a read went past the end of the input
};

}  // namespace

std::optional<std::size_t> inflate_raw(std::span<const std::uint8_t> in,
                                       std::span<std::uint8_t> out) {
  return Inflater(in, out).run();
}

}  // namespace quorrel
