/*
 * Checks how bytes in many encodings become UTF-8 text, and how a Content-Type value picks the
 * decoder. Decoding rows travel as hex: check_cases hands each row to decode_hex, which turns the
 * hex into bytes, runs decode_text and spells the UTF-8 result as code points for comparison. The
 * label and header tests call get_encoding, charset_from_content_type and
 * encoding_for_content_type directly, and the last test joins header and decoding. The helpers
 * keep no state, so the order of rows and tests does not matter.
 */
#include "text/text_decode.h"

#include <gtest/gtest.h>

#include <cctype>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorrel {
namespace {

// "C3 28" -> the bytes C3 28.
std::vector<std::uint8_t> bytes_from_hex(std::string_view hex) {
  std::vector<std::uint8_t> bytes;
  std::size_t pos = 0;
  while (pos < hex.size()) {
    if (hex[pos] == ' ') {
      ++pos;
      continue;
    }
    // Digits must come in whole pairs: substr clips at the end of the text, so "414" would give 41
    // 04. Text that does not start with a hex digit makes stoi throw.
    bytes.push_back(
        static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(pos, 2)), nullptr, 16)));
    pos += 2;
  }
  return bytes;
}

// The code points of well-formed UTF-8 as "41 FFFD 1F600", so that a failing
// case shows which code point went wrong.
std::string code_points(std::string_view utf8) {
  std::string result;
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    // The lead byte alone decides the length, which holds only for well-formed input: a stray 80
    // would be taken for a two-byte lead.
    const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // The mask strips the length bits from the lead byte and leaves the top bits of the code
    // point.
    char32_t cp = length == 1   ? lead
                  : length == 2 ? lead & 0x1F
                  : length == 3 ? lead & 0x0F
                                : lead & 0x07;
    // The second bound stops a cut-off sequence from reading past the end; i then lands beyond the
    // size and ends the outer loop.
    for (int k = 1; k < length && i + k < utf8.size(); ++k) {
      // Each continuation byte adds six bits. E2 82 AC starts as 2, becomes 82 and then 20AC.
      cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    }
    i += static_cast<std::size_t>(length);
    if (!result.empty()) result += ' ';
    // Eight digits hold any 32-bit value, so to_chars cannot run out of room. It writes neither a
    // terminator nor leading zeros, hence the loop up to `end` and expected values such as "0" and
    // "E9".
    char hex[8];
    const auto end = std::to_chars(hex, hex + sizeof hex, static_cast<std::uint32_t>(cp), 16).ptr;
    // to_chars writes lower-case digits, while the tables use upper case.
    for (char* p = hex; p != end; ++p) result += static_cast<char>(std::toupper(*p));
  }
  return result;
}

std::string decode_hex(std::string_view hex, EncodingId fallback) {
  const std::vector<std::uint8_t> bytes = bytes_from_hex(hex);
  return code_points(decode_text(bytes, fallback));
}

// One row of a decoding table. The views point at string literals, so rows can be copied freely.
struct DecodeCase {
  // Passed to decode_text as the fallback, so a byte order mark at the start of `input` can
  // override it.
  EncodingId encoding;
  std::string_view input;     // bytes in hex
  std::string_view expected;  // code points in hex
};

void check_cases(const std::vector<DecodeCase>& cases) {
  for (const DecodeCase& c : cases) {
    // EXPECT lets the remaining rows run after a mismatch. The message names encoding and input
    // because failures of all rows report this same line.
    EXPECT_EQ(decode_hex(c.input, c.encoding), c.expected)
        << encoding_name(c.encoding) << " input " << c.input;
  }
}

// The mark decides both the encoding and the byte order, even against Replacement. After FE FF,
// the units D83D DE00 combine to 10000 + (3D << 10) + 200 = 1F600. Without a whole mark the
// fallback applies: EF BB is a truncated sequence in UTF-8 but two letters in windows-1252.
TEST(TextDecodeTest, ByteOrderMarkOverridesAndIsRemoved) {
  check_cases({
      {EncodingId::Windows1252, "EF BB BF 41 C3 A9", "41 E9"},
      {EncodingId::Utf8, "FE FF 00 41 D8 3D DE 00", "41 1F600"},
      {EncodingId::Utf8, "FF FE 41 00 3D D8 00 DE", "41 1F600"},
      // A UTF-8 mark wins over a UTF-16 fallback.
      {EncodingId::Utf16Le, "EF BB BF 41 42", "41 42"},
      {EncodingId::Utf16Be, "EF BB BF 41 42", "41 42"},
      {EncodingId::Replacement, "EF BB BF 41", "41"},
      {EncodingId::Gb18030, "FF FE 41 00", "41"},
      // Only the first mark is removed; a later one is text.
      {EncodingId::Utf8, "EF BB BF EF BB BF", "FEFF"},
      {EncodingId::Utf16Le, "FF FE FF FE", "FEFF"},
      // A bare mark leaves nothing; a cut-off one is no mark.
      {EncodingId::Windows1252, "FE FF", ""},
      {EncodingId::Utf8, "FF FE", ""},
      {EncodingId::Utf8, "EF BB", "FFFD"},
      {EncodingId::Windows1252, "EF BB", "EF BB"},
      {EncodingId::Utf8, "", ""},
  });
}

TEST(TextDecodeTest, ByteOrderMarkOverridesContentTypeCharset) {
  const EncodingId from_header = encoding_for_content_type("text/plain; charset=windows-1252");
  // A fatal check, since the lines below prove an override only if the header really chose
  // windows-1252.
  ASSERT_EQ(from_header, EncodingId::Windows1252);
  EXPECT_EQ(decode_hex("FF FE 61 00 62 00", from_header), "61 62");
  EXPECT_EQ(decode_hex("FE FF 00 61 00 62", from_header), "61 62");
  // Without a mark the header stands: the zero bytes come through as U+0000 and are not taken as a
  // hint of UTF-16.
  EXPECT_EQ(decode_hex("61 00 62 00", from_header), "61 0 62 0");
}

// One U+FFFD covers the longest run that could still begin a valid sequence, and decoding resumes
// at the byte that broke it. E0 9F 80 gives three, as 9F may not follow E0, while F0 9F 98 41
// gives one and keeps the 41. The last row checks the valid neighbours of the error limits:
// 10FFFF, D7FF and E000.
TEST(TextDecodeTest, Utf8ReplacesEachMaximalSubpart) {
  check_cases({
      {EncodingId::Utf8, "41 C3 A9 E2 82 AC F0 9F 98 80", "41 E9 20AC 1F600"},
      {EncodingId::Utf8, "EF BF BD", "FFFD"},
      {EncodingId::Utf8, "C3 28", "FFFD 28"},
      {EncodingId::Utf8, "80", "FFFD"},
      {EncodingId::Utf8, "80 BF", "FFFD FFFD"},
      {EncodingId::Utf8, "C0 AF", "FFFD FFFD"},  // overlong lead
      {EncodingId::Utf8, "C1 BF", "FFFD FFFD"},
      {EncodingId::Utf8, "E0 9F 80", "FFFD FFFD FFFD"},  // overlong three-byte
      {EncodingId::Utf8, "ED A0 80", "FFFD FFFD FFFD"},  // surrogate
      {EncodingId::Utf8, "F0 80 80 80", "FFFD FFFD FFFD FFFD"},
      {EncodingId::Utf8, "F4 90 80 80", "FFFD FFFD FFFD FFFD"},  // above U+10FFFF
      {EncodingId::Utf8, "F5 80", "FFFD FFFD"},
      {EncodingId::Utf8, "FE FE FF", "FFFD FFFD FFFD"},
      // A truncated sequence is one U+FFFD, however many bytes it had.
      {EncodingId::Utf8, "E2 82", "FFFD"},
      {EncodingId::Utf8, "F0 9F 98 41", "FFFD 41"},
      {EncodingId::Utf8, "F0 9F 98", "FFFD"},
      {EncodingId::Utf8, "E1 80 E2 F0 91 92 F1 BF 41", "FFFD FFFD FFFD FFFD 41"},
      // The example of the Unicode Standard's U+FFFD substitution practice.
      {EncodingId::Utf8, "61 F1 80 80 E1 80 C2 62 80 63 80 BF 64",
       "61 FFFD FFFD FFFD 62 FFFD 63 FFFD FFFD 64"},
      {EncodingId::Utf8, "F4 8F BF BF ED 9F BF EE 80 80", "10FFFF D7FF E000"},
  });
}

// A lead surrogate without its trail becomes U+FFFD, and the unit after it is read afresh. In D800
// D800 DC00 the first unit fails, and the second still pairs with DC00 to give 10000.
TEST(TextDecodeTest, Utf16BothByteOrders) {
  check_cases({
      {EncodingId::Utf16Le, "41 00 E9 00 AC 20", "41 E9 20AC"},
      {EncodingId::Utf16Le, "3D D8 00 DE", "1F600"},
      {EncodingId::Utf16Le, "00 D8 41 00", "FFFD 41"},  // lead surrogate, then a letter
      {EncodingId::Utf16Le, "00 DC 41 00", "FFFD 41"},  // lone trail surrogate
      {EncodingId::Utf16Le, "00 D8 00 D8 00 DC", "FFFD 10000"},
      {EncodingId::Utf16Le, "41 00 00 D8", "41 FFFD"},  // lead surrogate at the end
      {EncodingId::Utf16Le, "41 00 42", "41 FFFD"},     // odd trailing byte
      {EncodingId::Utf16Le, "00 D8 41", "FFFD"},        // both at the end: one U+FFFD
      {EncodingId::Utf16Be, "00 41 00 E9 20 AC", "41 E9 20AC"},
      {EncodingId::Utf16Be, "D8 3D DE 00", "1F600"},
      {EncodingId::Utf16Be, "D8 00 00 41", "FFFD 41"},
      {EncodingId::Utf16Be, "DC 00 00 41", "FFFD 41"},
      {EncodingId::Utf16Be, "00 41 00", "41 FFFD"},
  });
}

// Undefined bytes differ by encoding: 81 in windows-1252 passes through as U+0081, while A5 in
// ISO-8859-3 becomes U+FFFD. In x-user-defined the upper half maps to F780 plus the distance from
// 80, so FF gives F7FF.
TEST(TextDecodeTest, SingleByteEncodings) {
  check_cases({
      {EncodingId::Windows1252, "41 80 81 8D 9F A0 FF", "41 20AC 81 8D 178 A0 FF"},
      {EncodingId::Iso8859_2, "A1 FF", "104 2D9"},
      {EncodingId::Iso8859_3, "A5 A6", "FFFD 124"},  // A5 has no code point
      {EncodingId::Iso8859_8I, "E0 FA", "5D0 5EA"},
      {EncodingId::Windows874, "A1 DB", "E01 FFFD"},
      {EncodingId::Koi8U, "A4 C1", "454 430"},
      {EncodingId::XMacCyrillic, "80 FF", "410 20AC"},
      {EncodingId::Ibm866, "80 FF", "410 A0"},
      {EncodingId::XUserDefined, "41 80 FF", "41 F780 F7FF"},
  });
}

// A four-byte GB18030 sequence is a number with digits of weight 12600, 1260, 10 and 1, counted
// from 81 30 81 30. E3 32 9A 35 is 1237575; less the 189000 of 90 30 81 30 that is FFFFF, so
// 10FFFF, and one more is out of range. After a bad pair an ASCII second byte is read again, but a
// non-ASCII one is swallowed: 81 7F gives "FFFD 7F", 81 FF just "FFFD". Big5 can turn one pair
// into two code points, as 88 62 does.
TEST(TextDecodeTest, ChineseEncodings) {
  check_cases({
      {EncodingId::Gb18030, "41 80 A1 A1 81 40", "41 20AC 3000 4E02"},
      {EncodingId::Gb18030, "81 30 81 30", "80"},
      {EncodingId::Gb18030, "81 35 F4 37", "E7C7"},  // the one pointer outside the ranges' rule
      {EncodingId::Gb18030, "90 30 81 30 E3 32 9A 35", "10000 10FFFF"},
      {EncodingId::Gb18030, "84 31 A5 30", "FFFD"},  // a four-byte pointer without a code point
      {EncodingId::Gb18030, "E3 32 9A 36", "FFFD"},
      {EncodingId::Gb18030, "81 30 41", "FFFD 30 41"},       // second and byte put back
      {EncodingId::Gb18030, "81 30 81 41", "FFFD 30 4E04"},  // second, third and byte put back
      {EncodingId::Gb18030, "81 7F", "FFFD 7F"},
      {EncodingId::Gb18030, "81 FF", "FFFD"},
      {EncodingId::Gb18030, "FF 81", "FFFD FFFD"},
      {EncodingId::Gb18030, "81 30 81", "FFFD"},
      {EncodingId::Gbk, "81 30 81 30 A1 A1", "80 3000"},  // GBK reads four-byte sequences too
      {EncodingId::Big5, "41 A4 40 87 40 88 45", "41 4E00 43F0 2010C"},
      {EncodingId::Big5, "88 62 88 64 88 A3 88 A5", "CA 304 CA 30C EA 304 EA 30C"},
      {EncodingId::Big5, "81 41", "FFFD 41"},  // pointer without a code point, ASCII put back
      {EncodingId::Big5, "A4 80", "FFFD"},
      {EncodingId::Big5, "80 FF A4", "FFFD FFFD FFFD"},
  });
}

// The Shift_JIS end-user area counts 188 trails per lead: F9 FC is 9 * 188 + 187 = 1879, hex 757,
// so E757. ISO-2022-JP keeps a state between bytes: ESC 24 42 selects pairs, ESC 28 42 returns to
// ASCII, and the same byte reads differently in each. An escape that interrupts a pair costs one
// U+FFFD but still takes effect, whereas a line feed there is swallowed with the pair.
TEST(TextDecodeTest, JapaneseEncodings) {
  check_cases({
      {EncodingId::EucJp, "41 A4 A2 8E A6 8F A2 AF", "41 3042 FF66 2D8"},
      {EncodingId::EucJp, "A4 41", "FFFD 41"},
      {EncodingId::EucJp, "8E 41", "FFFD 41"},
      {EncodingId::EucJp, "8F A2 41", "FFFD 41"},
      {EncodingId::EucJp, "A1", "FFFD"},
      {EncodingId::EucJp, "80 FF", "FFFD FFFD"},
      {EncodingId::ShiftJis, "41 80 82 A0 A1 DF", "41 80 3042 FF61 FF9F"},
      {EncodingId::ShiftJis, "F0 40 F9 FC", "E000 E757"},  // end-user-defined area
      {EncodingId::ShiftJis, "82 20", "FFFD 20"},
      {EncodingId::ShiftJis, "82 FD", "FFFD"},
      {EncodingId::ShiftJis, "A0 FD 81", "FFFD FFFD FFFD"},
      {EncodingId::Iso2022Jp, "41 1B 24 42 30 21 1B 28 42 41", "41 4E9C 41"},
      {EncodingId::Iso2022Jp, "1B 28 4A 5C 7E 41", "A5 203E 41"},
      {EncodingId::Iso2022Jp, "1B 28 49 21 5F 60", "FF61 FF9F FFFD"},
      {EncodingId::Iso2022Jp, "1B 28 42", ""},
      // Two escapes in a row, with no text between them, are an error.
      {EncodingId::Iso2022Jp, "1B 24 42 1B 28 42 41", "FFFD 41"},
      {EncodingId::Iso2022Jp, "1B 28 42 1B 28 42", "FFFD"},
      // Unknown or cut-off escapes: the bytes after ESC are read again.
      {EncodingId::Iso2022Jp, "1B 28 43 41", "FFFD 28 43 41"},
      {EncodingId::Iso2022Jp, "1B 41", "FFFD 41"},
      {EncodingId::Iso2022Jp, "1B", "FFFD"},
      {EncodingId::Iso2022Jp, "1B 24", "FFFD 24"},
      // Put back into the two-byte state, "$A" is read as a JIS X 0208 pair.
      {EncodingId::Iso2022Jp, "1B 24 42 1B 24 41 30 21", "FFFD 3061 4E9C"},
      // Errors inside the two-byte state.
      {EncodingId::Iso2022Jp, "1B 24 42 30", "FFFD"},
      {EncodingId::Iso2022Jp, "1B 24 42 30 1B 28 42 41", "FFFD 41"},
      {EncodingId::Iso2022Jp, "1B 24 42 30 0A 30 21", "FFFD 4E9C"},
      {EncodingId::Iso2022Jp, "1B 24 42 0A", "FFFD"},
      {EncodingId::Iso2022Jp, "0E 0F 80 41", "FFFD FFFD FFFD 41"},
  });
}

// Replacement yields a single U+FFFD for non-empty input of whatever length, and nothing for empty
// input.
TEST(TextDecodeTest, KoreanAndReplacementEncodings) {
  check_cases({
      {EncodingId::EucKr, "41 B0 A1 81 41", "41 AC00 AC02"},
      {EncodingId::EucKr, "C9 A1", "FFFD"},  // pointer without a code point
      {EncodingId::EucKr, "B0 20", "FFFD 20"},
      {EncodingId::EucKr, "80 FF B0", "FFFD FFFD FFFD"},
      {EncodingId::Replacement, "41 42 43", "FFFD"},
      {EncodingId::Replacement, "", ""},
  });
}

// Trimming covers space, tab, LF, FF and CR at both ends, never inside the label. A no-break
// space, C2 A0, is not trimmed, so that label is unknown and gives nullopt.
TEST(TextDecodeTest, GetEncodingTrimsAndIgnoresCase) {
  const std::vector<std::pair<std::string_view, std::optional<EncodingId>>> cases = {
      {"latin1", EncodingId::Windows1252},
      {"ISO-8859-1", EncodingId::Windows1252},
      {"ascii", EncodingId::Windows1252},
      {"US-ASCII", EncodingId::Windows1252},
      {"UTF-8", EncodingId::Utf8},
      {" \t\n\f\rutf8 \r", EncodingId::Utf8},
      {"utf-16", EncodingId::Utf16Le},
      {"unicodeFFFE", EncodingId::Utf16Be},
      {"sjis", EncodingId::ShiftJis},
      {"GB2312", EncodingId::Gbk},
      {"iso-2022-kr", EncodingId::Replacement},
      {"iso-8859-8-i", EncodingId::Iso8859_8I},
      {"x-user-defined", EncodingId::XUserDefined},
      {"", std::nullopt},
      {"bogus", std::nullopt},
      {"utf-32", std::nullopt},
      {"\vutf-8", std::nullopt},  // VT is not ASCII white space
      {"utf 8", std::nullopt},
      {"utf-8\xC2\xA0", std::nullopt},
  };
  for (const auto& [label, expected] : cases) {
    // The quotes make white space at the ends of a label visible in a failure.
    EXPECT_EQ(get_encoding(label), expected) << "label '" << label << "'";
  }
}

TEST(TextDecodeTest, EveryNameIsALabelOfItsEncoding) {
  // Needs the enumerators to run without gaps from 0 and XUserDefined to stay last; one added
  // after it would not be visited.
  for (int i = 0; i <= static_cast<int>(EncodingId::XUserDefined); ++i) {
    const auto id = static_cast<EncodingId>(i);
    const std::string_view name = encoding_name(id);
    ASSERT_FALSE(name.empty()) << i;
    // The round trip also catches two encodings sharing a name, since a label can lead back to
    // only one of them.
    EXPECT_EQ(get_encoding(name), id) << name;
  }
  // The round trip would accept an alias or another letter case, so two names are pinned exactly.
  EXPECT_EQ(encoding_name(EncodingId::Windows1252), "windows-1252");
  EXPECT_EQ(encoding_name(EncodingId::ShiftJis), "Shift_JIS");
}

// The value comes back as written, with its letter case and any quoted spaces, but with backslash
// escapes undone; a final backslash with nothing after it stays. nullopt means no usable charset,
// which differs from the empty string of a quoted empty value.
TEST(TextDecodeTest, CharsetFromContentType) {
  const std::vector<std::pair<std::string_view, std::optional<std::string>>> cases = {
      {"text/plain; charset=utf-8", "utf-8"},
      {"text/plain;charset=\"latin1\"", "latin1"},
      {"text/plain; CHARSET=ISO-8859-1", "ISO-8859-1"},
      {"TEXT/PLAIN; ChArSeT=koi8-r", "koi8-r"},
      {"  text/plain ; charset=utf-8  ", "utf-8"},
      {"text/plain;\tcharset=latin1", "latin1"},
      {"text/plain; format=flowed; charset=latin1", "latin1"},
      {"text/plain;;charset=latin1", "latin1"},
      {"text/plain; charset=\" latin1 \"", " latin1 "},
      {"text/plain; charset=\"a\\\"b\\\\\"", "a\"b\\"},
      {"text/plain; charset=\"unterminated", "unterminated"},
      {"text/plain; charset=\"x\\", "x\\"},
      {"text/plain; charset=\"utf-8\" trailing; charset=latin1", "utf-8"},
      {"text/plain; charset=latin1; charset=utf-8", "latin1"},  // the first one wins
      {"text/plain; charset=; charset=utf-8", "utf-8"},         // an empty value is skipped
      {"text/plain; charset=\"\"; charset=utf-8", ""},          // an empty quoted value is not
      {"text/plain", std::nullopt},
      {"text/plain; foo=bar", std::nullopt},
      {"text/plain; charset", std::nullopt},
      {"text/plain; charset=", std::nullopt},
      {"text/plain; charset = utf-8", std::nullopt},  // "charset " is not the name
      {"text; charset=utf-8", std::nullopt},          // no subtype
      {"text/; charset=utf-8", std::nullopt},
      {"/plain; charset=utf-8", std::nullopt},
      {"te xt/plain; charset=utf-8", std::nullopt},
      {"text/pl ain; charset=utf-8", std::nullopt},
      {"", std::nullopt},
      {"text/plain; charset=utf-8\xC3\xA9", std::nullopt},  // not ASCII
      {"text/plain; charset=\xE9", std::nullopt},
      {"text/plain; charset=utf-8\r\n", std::nullopt},  // CR, LF are not visible
      {"text/plain; charset=utf-8\x7F", std::nullopt},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(charset_from_content_type(value), expected) << "Content-Type '" << value << "'";
  }
}

// UTF-8 is the result when the header is absent or malformed, names no charset or names an unknown
// one. A quoted " latin1 " still works because get_encoding trims the spaces that
// charset_from_content_type keeps. The iso-2022-kr label is known, so it gives Replacement and not
// the UTF-8 default.
TEST(TextDecodeTest, EncodingForContentType) {
  const std::vector<std::pair<std::optional<std::string_view>, EncodingId>> cases = {
      {std::nullopt, EncodingId::Utf8},
      {"text/plain", EncodingId::Utf8},
      {"text/plain; charset=latin1", EncodingId::Windows1252},
      {"text/plain; charset=ISO-8859-1", EncodingId::Windows1252},
      {"text/plain; charset=\"ascii\"", EncodingId::Windows1252},
      {"text/plain; charset=\" latin1 \"", EncodingId::Windows1252},
      {"text/plain; charset=bogus", EncodingId::Utf8},
      {"text/plain; charset=utf-16", EncodingId::Utf16Le},
      {"text/plain; charset=shift_jis", EncodingId::ShiftJis},
      {"text/plain; charset=iso-2022-kr", EncodingId::Replacement},
      {"text/plain; charset=latin1\xC3\xA9", EncodingId::Utf8},
      {"text; charset=latin1", EncodingId::Utf8},
  };
  for (const auto& [value, expected] : cases) {
    // The optional is unwrapped for the message, with a marker that tells an absent header from an
    // empty one.
    EXPECT_EQ(encoding_for_content_type(value), expected)
        << "Content-Type '" << value.value_or("(absent)") << "'";
  }
}

TEST(TextDecodeTest, ChecksumBodiesOfTheFetch) {
  // What fetch_checksum_text relies on: the Content-Type picks the decoder,
  // bad bytes become U+FFFD and the text is otherwise unchanged.
  const std::vector<std::uint8_t> latin1 = bytes_from_hex("61 62 E9 0A");
  // Compares raw UTF-8 bytes, without code_points between: E9 is U+00E9, written C3 A9.
  EXPECT_EQ(decode_text(latin1, encoding_for_content_type("text/plain; charset=latin1")),
            "ab\xC3\xA9\n");
  // In UTF-8, E9 opens a three-byte sequence that the line feed breaks, so E9 becomes one U+FFFD
  // and the line feed survives.
  EXPECT_EQ(decode_text(latin1, encoding_for_content_type("text/plain")), "ab\xEF\xBF\xBD\n");
  EXPECT_EQ(decode_text(latin1, encoding_for_content_type(std::nullopt)), "ab\xEF\xBF\xBD\n");
}

}  // namespace
}  // namespace quorrel
