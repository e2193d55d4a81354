// Differential test of the text decoders against Node.js's TextDecoder (ICU),
// an independent implementation of the same decoders. The byte strings are
// pseudo-random but fixed (fixed seed), biased toward each encoding's lead and
// trail byte ranges, plus exhaustive sweeps of every two-byte pair.
// Node's known deviations from the standard are listed in docs/testing.md
// ("Text decoding") and excluded here case by case.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "text/encoding_tables.h"
#include "text/text_decode.h"

namespace quorrel {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Case {
  std::string label;
  Bytes bytes;
};

struct NodeResult {
  std::string encoding;  // "unsupported" when Node has no decoder for the label
  std::string utf8;
};

std::string to_hex(std::string_view data) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string hex;
  for (const char c : data) {
    const auto b = static_cast<unsigned char>(c);
    hex += DIGITS[b >> 4];
    hex += DIGITS[b & 0xF];
  }
  return hex;
}

std::string to_hex(const Bytes& bytes) {
  return to_hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string from_hex(std::string_view hex) {
  std::string data;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    data += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return data;
}

std::string ascii_lower(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return result;
}

bool node_available() {
  return std::system("node --version > /dev/null 2>&1") == 0;
}

// Runs tests/peers/textdecoder-dump.js over `cases`, one result per case.
std::vector<NodeResult> decode_with_node(const std::vector<Case>& cases) {
  namespace fs = std::filesystem;
  const fs::path dir =
      fs::temp_directory_path() / ("quorrel-text-decode-" + std::to_string(std::random_device{}()));
  fs::create_directories(dir);
  const fs::path input = dir / "cases.txt";
  const fs::path output = dir / "results.txt";
  {
    std::ofstream file(input, std::ios::binary);
    for (const Case& c : cases) file << c.label << '\t' << to_hex(c.bytes) << '\n';
  }
  const std::string script = std::string(QUORREL_SOURCE_DIR) + "/tests/peers/textdecoder-dump.js";
  const std::string command =
      "node '" + script + "' '" + input.string() + "' > '" + output.string() + "'";
  std::vector<NodeResult> results;
  if (std::system(command.c_str()) == 0) {
    std::ifstream file(output, std::ios::binary);
    std::string line;
    while (std::getline(file, line)) {
      const std::size_t tab = line.find('\t');
      results.push_back({line.substr(0, tab), from_hex(line.substr(tab + 1))});
    }
  }
  fs::remove_all(dir);
  return results;
}

// ---------------------------------------------------------------------------
// Byte-string generators.

class Generator {
 public:
  explicit Generator(std::uint32_t seed) : rng_(seed) {}

  // A value in [low, high]; std::mt19937's output is fixed by the standard,
  // so the cases are the same on every machine.
  int in(int low, int high) {
    return low + static_cast<int>(rng_() % static_cast<std::uint32_t>(high - low + 1));
  }
  bool chance(int percent) { return in(0, 99) < percent; }
  std::uint8_t byte() { return static_cast<std::uint8_t>(in(0, 255)); }

 private:
  std::mt19937 rng_;
};

struct Range {
  int low;
  int high;
};

// Pieces of an encoding's byte strings: each piece is a short sequence whose
// byte i is drawn from ranges[i].
using Piece = std::vector<std::vector<Range>>;

Bytes random_string(Generator& gen, const std::vector<Piece>& pieces, int length) {
  Bytes bytes;
  while (static_cast<int>(bytes.size()) < length) {
    if (gen.chance(5)) {  // any byte at all, to reach every state
      bytes.push_back(gen.byte());
      continue;
    }
    const Piece& piece =
        pieces[static_cast<std::size_t>(gen.in(0, static_cast<int>(pieces.size()) - 1))];
    for (const std::vector<Range>& position : piece) {
      const Range& r =
          position[static_cast<std::size_t>(gen.in(0, static_cast<int>(position.size()) - 1))];
      bytes.push_back(static_cast<std::uint8_t>(gen.in(r.low, r.high)));
    }
  }
  return bytes;
}

const Range ASCII{0x00, 0x7F};
const Range PRINTABLE{0x20, 0x7E};
const Range HIGH{0x80, 0xFF};
const Range ANY{0x00, 0xFF};

// The pieces that make up each family's byte strings.
std::vector<Piece> pieces_for(EncodingId id) {
  switch (id) {
    case EncodingId::Utf8:
      return {
          {{PRINTABLE}},
          {{{0xC2, 0xDF}}, {{0x80, 0xBF}}},
          {{{0xE0, 0xEF}}, {{0x80, 0xBF}, {0x9F, 0xA0}}, {{0x80, 0xBF}}},
          {{{0xF0, 0xF4}}, {{0x80, 0xBF}, {0x8F, 0x90}}, {{0x80, 0xBF}}, {{0x80, 0xBF}}},
          {{{0xC0, 0xC1}, {0xF5, 0xFF}, {0x80, 0xBF}}},
          {{{0xE0, 0xF4}}, {{0x80, 0xBF}}},  // cut short
      };
    case EncodingId::Gbk:
    case EncodingId::Gb18030:
      return {
          {{PRINTABLE}},
          {{{0x80, 0x80}, {0xFF, 0xFF}}},
          {{{0x81, 0xFE}}, {{0x40, 0x7E}, {0x80, 0xFE}}},
          {{{0x81, 0x84}, {0x90, 0xE3}}, {{0x30, 0x39}}, {{0x81, 0xFE}}, {{0x30, 0x39}}},
          {{{0x81, 0xFE}}, {{0x30, 0x39}}, {{0x81, 0xFE}, ASCII}, {ANY}},
          {{{0x81, 0xFE}}, {ANY}},
      };
    case EncodingId::Big5:
      return {
          {{PRINTABLE}},
          {{{0x81, 0xFE}}, {{0x40, 0x7E}, {0xA1, 0xFE}}},
          {{{0x87, 0x88}, {0xA4, 0xC6}, {0xF9, 0xFE}}, {{0x40, 0x7E}, {0xA1, 0xFE}}},
          {{{0x88, 0x88}}, {{0x62, 0x62}, {0x64, 0x64}, {0xA3, 0xA3}, {0xA5, 0xA5}}},
          {{{0x81, 0xFE}}, {ANY}},
      };
    case EncodingId::EucJp:
      return {
          {{PRINTABLE}},
          {{{0xA1, 0xFE}}, {{0xA1, 0xFE}}},
          {{{0x8E, 0x8E}}, {{0xA1, 0xDF}, ANY}},
          {{{0x8F, 0x8F}}, {{0xA1, 0xFE}}, {{0xA1, 0xFE}, ANY}},
          {{{0x8E, 0x8F}, {0xA1, 0xFE}}, {ANY}},
      };
    case EncodingId::Iso2022Jp:
      return {
          {{PRINTABLE}},
          {{{0x21, 0x7E}}, {{0x21, 0x7E}}},
          {{{0x1B, 0x1B}}, {{0x28, 0x28}}, {{0x42, 0x42}, {0x4A, 0x4A}, {0x49, 0x49}}},
          {{{0x1B, 0x1B}}, {{0x24, 0x24}}, {{0x40, 0x40}, {0x42, 0x42}}},
          {{{0x1B, 0x1B}}, {{0x24, 0x24}, {0x28, 0x28}, ANY}},  // unknown or cut escapes
          {{{0x0E, 0x0F}, {0x5C, 0x5C}, {0x7E, 0x7E}, {0x0A, 0x0A}, HIGH}},
      };
    case EncodingId::ShiftJis:
      return {
          {{PRINTABLE}},
          {{{0x80, 0x80}, {0xA0, 0xDF}, {0xFD, 0xFF}}},
          {{{0x81, 0x9F}, {0xE0, 0xFC}}, {{0x40, 0x7E}, {0x80, 0xFC}}},
          {{{0xF0, 0xF9}}, {{0x40, 0x7E}, {0x80, 0xFC}}},
          {{{0x81, 0x9F}, {0xE0, 0xFC}}, {ANY}},
      };
    case EncodingId::EucKr:
      return {
          {{PRINTABLE}},
          {{{0x81, 0xFE}}, {{0x41, 0xFE}}},
          {{{0xB0, 0xC8}}, {{0xA1, 0xFE}}},
          {{{0x80, 0x80}, {0xFF, 0xFF}}},
          {{{0x81, 0xFE}}, {ANY}},
      };
    case EncodingId::Utf16Be:
      return {
          {{{0x00, 0x00}}, {PRINTABLE}},
          {{ANY}, {ANY}},
          {{{0xD8, 0xDB}}, {ANY}, {{0xDC, 0xDF}}, {ANY}},
          {{{0xD8, 0xDF}}, {ANY}},
          {{ANY}},  // makes odd lengths
      };
    case EncodingId::Utf16Le:
      return {
          {{PRINTABLE}, {{0x00, 0x00}}},
          {{ANY}, {ANY}},
          {{ANY}, {{0xD8, 0xDB}}, {ANY}, {{0xDC, 0xDF}}},
          {{ANY}, {{0xD8, 0xDF}}},
          {{ANY}},
      };
    default:  // single-byte
      return {{{ANY}}, {{HIGH}}};
  }
}

// A string that starts with a byte order mark would be sniffed by
// decode_text but not by a TextDecoder; those are covered by the unit tests.
void drop_leading_bom(Bytes& bytes) {
  if (bytes.size() >= 2 &&
      ((bytes[0] == 0xFE && bytes[1] == 0xFF) || (bytes[0] == 0xFF && bytes[1] == 0xFE) ||
       (bytes[0] == 0xEF && bytes[1] == 0xBB))) {
    bytes[0] = 0x41;
  }
}

bool is_double_byte(EncodingId id) {
  return id == EncodingId::Gbk || id == EncodingId::Gb18030 || id == EncodingId::Big5 ||
         id == EncodingId::EucJp || id == EncodingId::ShiftJis || id == EncodingId::EucKr;
}

// The cases for one encoding: random strings, and for the double-byte
// encodings every lead byte followed by every possible byte, one pair a case,
// so that a deviation of Node's excludes no more than that pair.
std::vector<Bytes> cases_for(EncodingId id) {
  std::vector<Bytes> cases;
  Generator gen(0x5EED0000u + static_cast<std::uint32_t>(id));
  const std::vector<Piece> pieces = pieces_for(id);
  // ISO-2022-JP gets more, because Node's deviations rule out many of its
  // strings (see node_deviates).
  const int count = id == EncodingId::Iso2022Jp ? 5000 : 2000;
  for (int i = 0; i < count; ++i) {
    Bytes bytes = random_string(gen, pieces, gen.in(1, 24));
    drop_leading_bom(bytes);
    cases.push_back(std::move(bytes));
  }
  const auto byte = [](int b) { return static_cast<std::uint8_t>(b); };
  if (is_double_byte(id)) {
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
      for (int trail = 0x00; trail <= 0xFF; ++trail) {
        if (lead == 0xFE && trail == 0xFF) continue;  // a byte order mark
        cases.push_back({byte(lead), byte(trail)});
      }
    }
  }
  if (id == EncodingId::EucJp) {  // JIS X 0212 behind 8F
    for (int lead = 0xA1; lead <= 0xFE; ++lead) {
      for (int trail = 0x00; trail <= 0xFF; ++trail)
        cases.push_back({0x8F, byte(lead), byte(trail)});
    }
  }
  if (id == EncodingId::Gb18030) {  // every four-byte sequence of the BMP ranges
    for (int first = 0x81; first <= 0x84; ++first) {
      for (int second = 0x30; second <= 0x39; ++second) {
        Bytes sweep;
        for (int third = 0x81; third <= 0xFE; ++third) {
          for (int fourth = 0x30; fourth <= 0x39; ++fourth) {
            sweep.insert(sweep.end(), {byte(first), byte(second), byte(third), byte(fourth)});
          }
        }
        cases.push_back(std::move(sweep));
      }
    }
  }
  if (!is_double_byte(id) && id != EncodingId::Utf8 && id != EncodingId::Iso2022Jp &&
      id != EncodingId::Utf16Be && id != EncodingId::Utf16Le) {
    Bytes all;
    for (int b = 0; b <= 0xFF; ++b) all.push_back(byte(b));
    cases.push_back(std::move(all));
  }
  return cases;
}

// ---------------------------------------------------------------------------
// Node's known deviations from the standard, as listed in docs/testing.md
// ("Text decoding"). In each the standard's index or algorithm gives what our
// decoder gives; Node's ICU converters differ.

// Encodings Node's TextDecoder does not offer.
bool node_lacks(EncodingId id) {
  return id == EncodingId::Iso8859_16 || id == EncodingId::Replacement ||
         id == EncodingId::XUserDefined;
}

// Node decodes GBK with ICU's GBK converter; the standard gives GBK the
// gb18030 decoder, so our GBK is compared with Node's gb18030.
std::string_view node_label(EncodingId id) {
  return id == EncodingId::Gbk ? "gb18030" : encoding_name(id);
}

// Single-byte bytes that Node maps differently: {encoding, byte, Node's code point}.
struct SingleByteDeviation {
  EncodingId id;
  int low;
  int high;
  char32_t node_first;  // Node's code point for `low`, then consecutive
};
const std::vector<SingleByteDeviation> SINGLE_BYTE_DEVIATIONS = {
    {EncodingId::Ibm866, 0x1A, 0x1A, 0x1C},       {EncodingId::Ibm866, 0x1C, 0x1C, 0x7F},
    {EncodingId::Ibm866, 0x7F, 0x7F, 0x1A},       {EncodingId::Koi8U, 0xAE, 0xAE, 0x255D},
    {EncodingId::Koi8U, 0xBE, 0xBE, 0x256C},      {EncodingId::Windows874, 0xDB, 0xDE, 0xF8C1},
    {EncodingId::Windows874, 0xFC, 0xFF, 0xF8C5}, {EncodingId::Windows1252, 0x80, 0x9F, 0x80},
    {EncodingId::Windows1253, 0xAA, 0xAA, 0xAA},  {EncodingId::Windows1255, 0xCA, 0xCA, 0xFFFD},
};

// What Node gives for single-byte input: our decoding, except the bytes above.
std::string node_single_byte(EncodingId id, const Bytes& bytes) {
  std::string out;
  for (const std::uint8_t b : bytes) {
    std::optional<char32_t> deviation;
    for (const SingleByteDeviation& d : SINGLE_BYTE_DEVIATIONS) {
      if (d.id == id && b >= d.low && b <= d.high) deviation = d.node_first + (b - d.low);
    }
    const std::uint8_t one[1] = {b};
    if (!deviation) {
      out += decode_text(one, id);
      continue;
    }
    const char32_t cp = *deviation;  // all below U+10000
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

// Byte sequences of the multi-byte encodings where Node deviates: byte k of a
// match lies in one of the ranges of sequence[k]. A case holding a match
// anywhere is left out.
struct SequenceDeviation {
  EncodingId id;
  std::vector<std::vector<Range>> sequence;
};
const std::vector<SequenceDeviation> SEQUENCE_DEVIATIONS = {
    // Big5: Node's converter lacks the Hong Kong extensions of index Big5.
    {EncodingId::Big5, {{{0x80, 0x80}, {0xFF, 0xFF}}}},
    {EncodingId::Big5, {{{0x81, 0xA0}, {0xC7, 0xC8}, {0xFA, 0xFE}}, {{0x40, 0x7E}, {0xA1, 0xFE}}}},
    {EncodingId::Big5, {{{0xA3, 0xA3}}, {{0xC0, 0xE0}}}},
    {EncodingId::Big5, {{{0xC6, 0xC6}}, {{0xA1, 0xFE}}}},
    {EncodingId::Big5, {{{0xF9, 0xF9}}, {{0xFE, 0xFE}}}},
    // EUC-JP: C1 bytes, 8E or 8F after a lead, 8E with E0 and up, JIS X 0212
    // error recovery and row F3.
    {EncodingId::EucJp, {{{0x80, 0x8D}, {0x90, 0x9F}}}},
    {EncodingId::EucJp, {{{0x8E, 0x8F}, {0xA1, 0xFE}}, {{0x8E, 0x8F}}}},
    {EncodingId::EucJp, {{{0x8E, 0x8E}}, {{0xE0, 0xE2}, {0xE5, 0xFE}}}},
    {EncodingId::EucJp, {{{0x8F, 0x8F}}, {{0xA1, 0xFE}}, {{0x00, 0xA0}, {0xFF, 0xFF}}}},
    {EncodingId::EucJp, {{{0x8F, 0x8F}}, {{0xF3, 0xF3}}, {{0xA1, 0xB4}, {0xB7, 0xB7}}}},
    // EUC-KR: Node's converter lacks the Unified Hangul Code extension.
    {EncodingId::EucKr, {{{0x80, 0xA0}}}},
    {EncodingId::EucKr, {{{0xA1, 0xC5}}, {{0x41, 0x5A}, {0x61, 0x7A}}}},
    {EncodingId::EucKr, {{{0xC6, 0xC6}}, {{0x41, 0x52}}}},
    {EncodingId::EucKr, {{{0xA2, 0xA2}}, {{0xE6, 0xE7}}}},
    {EncodingId::EucKr, {{{0xC9, 0xC9}, {0xFE, 0xFE}}, {{0xA1, 0xFE}}}},
    // Shift_JIS: control bytes, 0x80, bad trails and unmapped pairs.
    {EncodingId::ShiftJis, {{{0x1A, 0x1A}, {0x1C, 0x1C}, {0x7F, 0x80}}}},
    {EncodingId::ShiftJis, {{{0x81, 0x9F}, {0xE0, 0xFC}}, {{0xFD, 0xFF}}}},
    {EncodingId::ShiftJis, {{{0x82, 0x82}}, {{0x40, 0x4E}, {0x59, 0x5F}, {0x7A, 0x7E}}}},
    {EncodingId::ShiftJis, {{{0x84, 0x84}}, {{0x61, 0x6F}}}},
    {EncodingId::ShiftJis,
     {{{0x85, 0x86}, {0x88, 0x88}, {0xEB, 0xEC}, {0xEF, 0xEF}}, {{0x40, 0x7E}}}},
    {EncodingId::ShiftJis, {{{0x87, 0x87}}, {{0x5E, 0x5E}, {0x76, 0x7D}}}},
    {EncodingId::ShiftJis, {{{0x98, 0x98}}, {{0x73, 0x7E}}}},
    {EncodingId::ShiftJis, {{{0xFC, 0xFC}}, {{0x4C, 0x7E}}}},
};

bool in_any(const std::vector<Range>& ranges, std::uint8_t b) {
  for (const Range& r : ranges) {
    if (b >= r.low && b <= r.high) return true;
  }
  return false;
}

// ISO-2022-JP, where Node's converter differs in these ways (the standard
// reading is ours in each):
// - in Katakana and two-byte mode Node takes CR and LF as line ends and goes
//   back to ASCII; the standard makes them errors;
// - in two-byte mode Node reads a trail byte from 00-20 or 7F again after the
//   error, and takes a byte from 80-FF together with the next byte as one bad
//   pair; the standard consumes such a trail with its lead, and makes a byte
//   from 80-FF an error on its own;
// - Node reports a run of back-to-back escape sequences with one U+FFFD; the
//   standard gives one per escape after the first;
// - Node swallows whole escapes of the wider ISO 2022 family (ESC $ A,
//   ESC $ ( D, ESC . A, ...) and cut-off ones at the end, where the standard
//   reads the bytes after ESC again as text. Cases with any escape whose
//   second byte is an ISO 2022 intermediate (20-2F) or N/O, other than the
//   five escapes ISO-2022-JP has, are left out;
// - after ESC and a byte that is not printable ASCII, Node's recovery
//   differs in some states (one U+FFFD fewer); such cases are left out.
bool iso_2022_jp_deviates(const Bytes& b) {
  enum class Mode : std::uint8_t { Other, Katakana, TwoByte };
  Mode mode = Mode::Other;
  bool after_escape = false;
  std::size_t i = 0;
  while (i < b.size()) {
    const int byte = b[i];
    if (byte == 0x1B) {
      const int x = i + 1 < b.size() ? b[i + 1] : -1;
      const int y = i + 2 < b.size() ? b[i + 2] : -1;
      const bool valid = (x == 0x28 && (y == 0x42 || y == 0x4A || y == 0x49)) ||
                         (x == 0x24 && (y == 0x40 || y == 0x42));
      if (valid) {
        if (after_escape) return true;
        after_escape = true;
        mode = x == 0x24 ? Mode::TwoByte : y == 0x49 ? Mode::Katakana : Mode::Other;
        i += 3;
        continue;
      }
      if ((x >= 0x20 && x <= 0x2F) || x == 0x4E || x == 0x4F) return true;
      if (x != -1 && (x < 0x21 || x > 0x7E)) return true;
      after_escape = false;
      ++i;
      continue;
    }
    after_escape = false;
    if (mode != Mode::Other && (byte == 0x0A || byte == 0x0D)) return true;
    if (mode == Mode::TwoByte && byte >= 0x80) return true;
    if (mode == Mode::TwoByte && byte >= 0x21 && byte <= 0x7E) {
      const int trail = i + 1 < b.size() ? b[i + 1] : -1;
      if (trail == 0x1B) {
        ++i;
        continue;
      }
      if (trail >= 0x00 && trail < 0x80 && !(trail >= 0x21 && trail <= 0x7E)) return true;
      i += 2;
      continue;
    }
    ++i;
  }
  return false;
}

bool node_deviates(EncodingId id, const Bytes& bytes) {
  if (id == EncodingId::Iso2022Jp) return iso_2022_jp_deviates(bytes);
  for (const SequenceDeviation& d : SEQUENCE_DEVIATIONS) {
    if (d.id != id) continue;
    for (std::size_t i = 0; i + d.sequence.size() <= bytes.size(); ++i) {
      bool match = true;
      for (std::size_t k = 0; k < d.sequence.size() && match; ++k)
        match = in_any(d.sequence[k], bytes[i + k]);
      if (match) return true;
    }
  }
  return false;
}

bool is_single_byte(EncodingId id) {
  return !is_double_byte(id) && id != EncodingId::Utf8 && id != EncodingId::Iso2022Jp &&
         id != EncodingId::Utf16Be && id != EncodingId::Utf16Le && !node_lacks(id);
}

// ---------------------------------------------------------------------------

TEST(TextDecodeNodeTest, EveryLabelResolvesAsInNode) {
  if (!node_available()) GTEST_SKIP() << "node is not installed";
  std::vector<Case> cases;
  for (const encoding_tables::Label& entry : encoding_tables::LABELS) {
    cases.push_back({std::string(entry.label), {}});
  }
  const std::vector<NodeResult> results = decode_with_node(cases);
  ASSERT_EQ(results.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const EncodingId ours = get_encoding(cases[i].label).value();
    if (results[i].encoding == "unsupported") {
      EXPECT_TRUE(node_lacks(ours)) << cases[i].label;
      continue;
    }
    EXPECT_EQ(results[i].encoding, ascii_lower(encoding_name(ours))) << cases[i].label;
  }
}

TEST(TextDecodeNodeTest, DecodersAgreeWithNode) {
  if (!node_available()) GTEST_SKIP() << "node is not installed";
  std::vector<Case> cases;
  std::vector<EncodingId> ids;
  for (const encoding_tables::EncodingName& entry : encoding_tables::NAMES) {
    if (node_lacks(entry.id)) continue;
    for (Bytes& bytes : cases_for(entry.id)) {
      if (node_deviates(entry.id, bytes)) continue;
      cases.push_back({std::string(node_label(entry.id)), std::move(bytes)});
      ids.push_back(entry.id);
    }
  }
  const std::vector<NodeResult> results = decode_with_node(cases);
  ASSERT_EQ(results.size(), cases.size());
  int mismatches = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string ours = decode_text(cases[i].bytes, ids[i]);
    const std::string node_expected =
        is_single_byte(ids[i]) ? node_single_byte(ids[i], cases[i].bytes) : ours;
    if (results[i].utf8 == node_expected) continue;
    if (++mismatches <= 20) {
      ADD_FAILURE() << encoding_name(ids[i]) << " bytes " << to_hex(cases[i].bytes) << "\n  ours "
                    << to_hex(ours) << "\n  node " << to_hex(results[i].utf8);
    }
  }
  EXPECT_EQ(mismatches, 0) << "of " << cases.size() << " cases";
}

}  // namespace
}  // namespace quorrel
