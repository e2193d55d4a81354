/*
 * Turns bytes in a legacy or Unicode encoding into UTF-8, and picks that encoding from a
 * Content-Type value. encoding_for_content_type parses the header, looks its charset up in the
 * sorted label table and yields an id; decode_text lets a byte order mark override the id it is
 * given, then chooses one decoder struct. run_decoder feeds that struct one byte at a time, and
 * the returned Step says whether to go on, append code points, stop, or write U+FFFD and step
 * back. Decoders keep half-read characters in their own members, so a run has to start with a
 * fresh one.
 */
#include "text/text_decode.h"
#include "text/utf16.h"

#include <algorithm>
#include <cstddef>
#include <string>

#include "text/encoding_tables.h"

namespace quorrel {
namespace {

namespace tables = encoding_tables;

// ---------------------------------------------------------------------------
// Decoder machinery.
//
// Each decoder is the standard's handler, written as a struct whose `handle`
// takes one byte (or END_OF_QUEUE) and says what happened. The standard lets a
// handler prepend bytes to the input queue; every prepend in the standard puts
// back bytes the handler has just read, in their original order, so the driver
// models it by stepping its read position back instead of copying the queue.

constexpr int END_OF_QUEUE = -1;
constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

// Result of one handle call. run_decoder reads count and code_points only for Emit, and prepend
// only for Error.
struct Step {
  enum class Kind : std::uint8_t { Continue, Finished, Error, Emit };
  Kind kind;
  std::uint8_t count = 0;    // code points in `code_points` (Emit only)
  std::uint8_t prepend = 0;  // bytes put back in front of the input (Error only)
  char32_t code_points[2] = {0, 0};
};

constexpr Step proceed() {
  return {Step::Kind::Continue};
}
constexpr Step finished() {
  return {Step::Kind::Finished};
}
// prepend includes the byte just passed in, so error(1) means that this byte is decoded again.
constexpr Step error(std::uint8_t prepend = 0) {
  return {Step::Kind::Error, 0, prepend};
}
constexpr Step emit(char32_t cp) {
  return {Step::Kind::Emit, 1, 0, {cp, 0}};
}
constexpr Step emit(char32_t first, char32_t second) {
  return {Step::Kind::Emit, 2, 0, {first, second}};
}

constexpr bool in_range(int byte, int low, int high) {
  return byte >= low && byte <= high;
}
constexpr bool is_ascii_byte(int byte) {
  return in_range(byte, 0x00, 0x7F);
}

// The standard's "process a queue" in replacement mode. The end of the queue
// is offered again after an error, because some handlers report an error at
// the end and only finish on the next call.
template <class Decoder>
void run_decoder(Decoder decoder, std::span<const std::uint8_t> bytes, std::string& out) {
  // Index of the next unread byte. For E2 82 41 in UTF-8, 41 is rejected with position at 3;
  // error(1) moves it back to 2, and 41 is then read as the letter A after one U+FFFD.
  std::size_t position = 0;
  for (;;) {
    // Reading at the end does not advance position, so END_OF_QUEUE is offered until the decoder
    // answers Finished, and a put-back made there still lands on the right byte.
    const int item = position < bytes.size() ? bytes[position++] : END_OF_QUEUE;
    const Step step = decoder.handle(item);
    switch (step.kind) {
      case Step::Kind::Continue:
        break;
      case Step::Kind::Finished:
        return;
      case Step::Kind::Error:
        append_utf8(out, REPLACEMENT_CHARACTER);
        // A handler must clear or change the state that caused the error before it asks for a
        // put-back; otherwise the same bytes would fail again without end.
        position -= step.prepend;
        break;
      case Step::Kind::Emit:
        for (std::uint8_t i = 0; i < step.count; ++i) append_utf8(out, step.code_points[i]);
        break;
    }
  }
}

// ---------------------------------------------------------------------------
// The decoders, each following its algorithm in the standard step by step.

struct Utf8Decoder {
  // Bits gathered so far: the payload of the lead byte, then six bits from each continuation byte.
  // E2 82 AC gives 2, then 0x82, then 0x20AC.
  char32_t code_point = 0;
  int bytes_seen = 0;
  int bytes_needed = 0;
  // Allowed range for the next continuation byte. Only the second byte of a sequence can have a
  // narrower one than 80 to BF, so the range is widened again after it.
  int lower_boundary = 0x80;
  int upper_boundary = 0xBF;

  Step handle(int byte) {
    if (byte == END_OF_QUEUE) {
      if (bytes_needed != 0) {
        bytes_needed = 0;
        return error();
      }
      return finished();
    }
    if (bytes_needed == 0) {
      if (in_range(byte, 0x00, 0x7F)) return emit(static_cast<char32_t>(byte));
      // C0 and C1 could only start overlong forms, so two-byte leads begin at C2.
      if (in_range(byte, 0xC2, 0xDF)) {
        bytes_needed = 1;
        code_point = byte & 0x1F;
      } else if (in_range(byte, 0xE0, 0xEF)) {
        // E0 with a second byte below A0 would be overlong, and ED with one above 9F would be a
        // surrogate.
        if (byte == 0xE0) lower_boundary = 0xA0;
        if (byte == 0xED) upper_boundary = 0x9F;
        bytes_needed = 2;
        code_point = byte & 0xF;
      } else if (in_range(byte, 0xF0, 0xF4)) {
        // F0 needs at least 90 to reach U+10000, and F4 at most 8F to stay within U+10FFFF. With
        // these limits the finished value needs no range check.
        if (byte == 0xF0) lower_boundary = 0x90;
        if (byte == 0xF4) upper_boundary = 0x8F;
        bytes_needed = 3;
        code_point = byte & 0x7;
      } else {
        return error();
      }
      return proceed();
    }
    if (!in_range(byte, lower_boundary, upper_boundary)) {
      code_point = 0;
      bytes_needed = 0;
      bytes_seen = 0;
      lower_boundary = 0x80;
      upper_boundary = 0xBF;
      return error(1);
    }
    lower_boundary = 0x80;
    upper_boundary = 0xBF;
    code_point = (code_point << 6) | static_cast<char32_t>(byte & 0x3F);
    ++bytes_seen;
    if (bytes_seen != bytes_needed) return proceed();
    const char32_t result = code_point;
    code_point = 0;
    bytes_needed = 0;
    bytes_seen = 0;
    return emit(result);
  }
};

struct SingleByteDecoder {
  // 128 entries for bytes 80 to FF, with 0 for a byte that has no mapping. decode_text checks the
  // size before building this decoder, so the subscript below stays in bounds.
  std::span<const std::uint16_t> index;

  Step handle(int byte) const {
    if (byte == END_OF_QUEUE) return finished();
    if (is_ascii_byte(byte)) return emit(static_cast<char32_t>(byte));
    const char32_t cp = index[static_cast<std::size_t>(byte - 0x80)];
    if (cp == 0) return error();
    return emit(cp);
  }
};

// Index gb18030 ranges code point.
char32_t gb18030_ranges_code_point(std::uint32_t pointer) {
  // 0 stands for no code point. Pointers 39420 to 188999, between the two blocks of ranges, and
  // those after 1237575 have none.
  if ((pointer > 39419 && pointer < 189000) || pointer > 1237575) return 0;
  if (pointer == 7457) return 0xE7C7;
  // The last range whose pointer is <= `pointer`; the first range starts at 0.
  const auto after = std::upper_bound(
      tables::GB18030_RANGES.begin(), tables::GB18030_RANGES.end(), pointer,
      [](std::uint32_t p, const tables::Range& range) { return p < range.pointer; });
  const tables::Range& range = *(after - 1);
  return static_cast<char32_t>(range.code_point + pointer - range.pointer);
}

// Serves both GBK and gb18030: the standard gives GBK the gb18030 decoder.
struct Gb18030Decoder {
  // Bytes of an unfinished sequence, 0 if not read yet. They fill in order, so handle tests the
  // latest one first.
  int first = 0;
  int second = 0;
  int third = 0;

  Step handle(int byte) {
    if (byte == END_OF_QUEUE) {
      if (first == 0 && second == 0 && third == 0) return finished();
      first = second = third = 0;
      return error();
    }
    if (third != 0) {
      // Only first is given up. second is a digit and is read again as ASCII, and third can begin
      // a new sequence.
      if (!in_range(byte, 0x30, 0x39)) {
        first = second = third = 0;
        return error(3);  // second, third and byte
      }
      // The four bytes form a mixed-radix number with radices 126, 10, 126 and 10. 90 30 81 30
      // gives 15 * 12600 = 189000, the first pointer after the gap.
      const auto pointer = static_cast<std::uint32_t>(((first - 0x81) * (10 * 126 * 10)) +
                                                      ((second - 0x30) * (10 * 126)) +
                                                      ((third - 0x81) * 10) + byte - 0x30);
      first = second = third = 0;
      const char32_t cp = gb18030_ranges_code_point(pointer);
      if (cp == 0) return error();
      return emit(cp);
    }
    if (second != 0) {
      if (in_range(byte, 0x81, 0xFE)) {
        third = byte;
        return proceed();
      }
      first = second = 0;
      return error(2);  // second and byte
    }
    if (first != 0) {
      if (in_range(byte, 0x30, 0x39)) {
        second = byte;
        return proceed();
      }
      const int lead = first;
      first = 0;
      // 7F is not a trail byte, so the offset grows by one beyond it: 7E gives 62 and 80 gives 63,
      // which keeps the 190 columns of a lead contiguous.
      const int offset = byte < 0x7F ? 0x40 : 0x41;
      char32_t cp = 0;
      if (in_range(byte, 0x40, 0x7E) || in_range(byte, 0x80, 0xFE)) {
        cp = tables::GB18030.code_point(
            static_cast<std::uint32_t>((lead - 0x81) * 190 + (byte - offset)));
      }
      if (cp != 0) return emit(cp);
      // A rejected ASCII byte is kept as text: 81 20 gives U+FFFD and then a space. Other rejected
      // bytes are consumed with the lead.
      return error(is_ascii_byte(byte) ? 1 : 0);
    }
    if (is_ascii_byte(byte)) return emit(static_cast<char32_t>(byte));
    if (byte == 0x80) return emit(0x20AC);
    if (in_range(byte, 0x81, 0xFE)) {
      first = byte;
      return proceed();
    }
    return error();
  }
};

struct Big5Decoder {
  int lead = 0;

  Step handle(int byte) {
    if (byte == END_OF_QUEUE) {
      if (lead == 0) return finished();
      lead = 0;
      return error();
    }
    if (lead != 0) {
      const int previous = lead;
      lead = 0;
      // Trail bytes come in two runs, 40 to 7E (63 values) and A1 to FE (94), hence 157 per lead.
      // 7E gives column 62 and A1 gives 63.
      const int offset = byte < 0x7F ? 0x40 : 0x62;
      if (in_range(byte, 0x40, 0x7E) || in_range(byte, 0xA1, 0xFE)) {
        const int pointer = (previous - 0x81) * 157 + (byte - offset);
        // Four pointers stand for a letter followed by a combining mark.
        switch (pointer) {
          // Reached by 88 62: 7 * 157 + 34 = 1133.
          case 1133:
            return emit(0x00CA, 0x0304);
          case 1135:
            return emit(0x00CA, 0x030C);
          case 1164:
            return emit(0x00EA, 0x0304);
          case 1166:
            return emit(0x00EA, 0x030C);
          default:
            break;
        }
        const char32_t cp = tables::BIG5.code_point(static_cast<std::uint32_t>(pointer));
        if (cp != 0) return emit(cp);
      }
      return error(is_ascii_byte(byte) ? 1 : 0);
    }
    if (is_ascii_byte(byte)) return emit(static_cast<char32_t>(byte));
    if (in_range(byte, 0x81, 0xFE)) {
      lead = byte;
      return proceed();
    }
    return error();
  }
};

struct EucJpDecoder {
  // Set between 8F and the end of its three-byte character; it selects JIS0212 instead of JIS0208.
  bool jis0212 = false;
  int lead = 0;

  Step handle(int byte) {
    if (byte == END_OF_QUEUE) {
      if (lead == 0) return finished();
      lead = 0;
      return error();
    }
    if (lead == 0x8E && in_range(byte, 0xA1, 0xDF)) {
      lead = 0;
      return emit(static_cast<char32_t>(0xFF61 - 0xA1 + byte));
    }
    if (lead == 0x8F && in_range(byte, 0xA1, 0xFE)) {
      jis0212 = true;
      // The second byte replaces 8F as the lead, so the third goes through the same path as a
      // two-byte character.
      lead = byte;
      return proceed();
    }
    if (lead != 0) {
      const int previous = lead;
      lead = 0;
      char32_t cp = 0;
      // Rows have 94 cells: A4 A2 gives 3 * 94 + 1 = 283. A lead of 8E or 8F that gets this far
      // fails the test and ends as an error.
      if (in_range(previous, 0xA1, 0xFE) && in_range(byte, 0xA1, 0xFE)) {
        const auto pointer = static_cast<std::uint32_t>((previous - 0xA1) * 94 + byte - 0xA1);
        cp = jis0212 ? tables::JIS0212.code_point(pointer) : tables::JIS0208.code_point(pointer);
      }
      // Reset on success and failure alike, or the next two-byte character would be looked up in
      // the wrong table.
      jis0212 = false;
      if (cp != 0) return emit(cp);
      return error(is_ascii_byte(byte) ? 1 : 0);
    }
    if (is_ascii_byte(byte)) return emit(static_cast<char32_t>(byte));
    if (byte == 0x8E || byte == 0x8F || in_range(byte, 0xA1, 0xFE)) {
      lead = byte;
      return proceed();
    }
    return error();
  }
};

struct Iso2022JpDecoder {
  enum class State : std::uint8_t {
    Ascii,
    Roman,
    Katakana,
    LeadByte,
    TrailByte,
    EscapeStart,
    Escape
  };
  State state = State::Ascii;
  // The state chosen by the last complete escape sequence, restored when a later one turns out
  // malformed.
  State output_state = State::Ascii;
  // First byte of a two-byte character, or the 24 or 28 of an escape sequence, depending on state.
  int lead = 0;
  // True from a complete escape sequence until a byte is decoded or rejected, which is how an
  // empty switch is noticed.
  bool output_flag = false;

  Step handle(int byte) {
    switch (state) {
      case State::Ascii:
        if (byte == 0x1B) return enter_escape_start();
        if (is_ascii_byte(byte) && byte != 0x0E && byte != 0x0F) {
          output_flag = false;
          return emit(static_cast<char32_t>(byte));
        }
        if (byte == END_OF_QUEUE) return finished();
        output_flag = false;
        return error();
      case State::Roman:
        if (byte == 0x1B) return enter_escape_start();
        if (byte == 0x5C) {
          output_flag = false;
          return emit(0x00A5);
        }
        if (byte == 0x7E) {
          output_flag = false;
          return emit(0x203E);
        }
        if (is_ascii_byte(byte) && byte != 0x0E && byte != 0x0F) {
          output_flag = false;
          return emit(static_cast<char32_t>(byte));
        }
        if (byte == END_OF_QUEUE) return finished();
        output_flag = false;
        return error();
      case State::Katakana:
        if (byte == 0x1B) return enter_escape_start();
        if (in_range(byte, 0x21, 0x5F)) {
          output_flag = false;
          return emit(static_cast<char32_t>(0xFF61 - 0x21 + byte));
        }
        if (byte == END_OF_QUEUE) return finished();
        output_flag = false;
        return error();
      case State::LeadByte:
        if (byte == 0x1B) return enter_escape_start();
        if (in_range(byte, 0x21, 0x7E)) {
          output_flag = false;
          lead = byte;
          state = State::TrailByte;
          return proceed();
        }
        if (byte == END_OF_QUEUE) return finished();
        output_flag = false;
        return error();
      case State::TrailByte:
        if (byte == 0x1B) {
          // The escape byte is already consumed, so the broken character is reported and the
          // escape sequence goes on from here.
          state = State::EscapeStart;
          return error();
        }
        // Set before the outcome is known: after a bad pair or at the end, decoding resumes at a
        // lead byte, where END_OF_QUEUE finishes.
        state = State::LeadByte;
        if (in_range(byte, 0x21, 0x7E)) {
          const auto pointer = static_cast<std::uint32_t>((lead - 0x21) * 94 + byte - 0x21);
          const char32_t cp = tables::JIS0208.code_point(pointer);
          if (cp == 0) return error();
          return emit(cp);
        }
        return error();  // the end of the queue included
      case State::EscapeStart:
        if (byte == 0x24 || byte == 0x28) {
          lead = byte;
          state = State::Escape;
          return proceed();
        }
        output_flag = false;
        // The escape byte itself becomes U+FFFD and the byte after it is decoded in the restored
        // state: 1B 41 in ASCII gives U+FFFD and A.
        state = output_state;
        return error(byte == END_OF_QUEUE ? 0 : 1);
      case State::Escape:
        return handle_escape(byte);
    }
    return error();  // not reached: every state returns above
  }

  Step enter_escape_start() {
    state = State::EscapeStart;
    return proceed();
  }

  Step handle_escape(int byte) {
    const int previous = lead;
    lead = 0;
    std::optional<State> next;
    if (previous == 0x28 && byte == 0x42) next = State::Ascii;
    if (previous == 0x28 && byte == 0x4A) next = State::Roman;
    if (previous == 0x28 && byte == 0x49) next = State::Katakana;
    if (previous == 0x24 && (byte == 0x40 || byte == 0x42)) next = State::LeadByte;
    if (next) {
      state = *next;
      output_state = *next;
      // Two escape sequences with nothing between them are an error.
      const bool output = output_flag;
      output_flag = true;
      // The switch takes effect even when an error is returned. Input that starts with 1B 28 42
      // twice gives one U+FFFD, from the second.
      return output ? error() : proceed();
    }
    output_flag = false;
    // Restored first, since the bytes put back are decoded in this state: 1B 24 41 in ASCII
    // becomes U+FFFD, $ and A.
    state = output_state;
    // Put back the lead (and the byte, unless the queue ended).
    return error(byte == END_OF_QUEUE ? 1 : 2);
  }
};

struct ShiftJisDecoder {
  int lead = 0;

  Step handle(int byte) {
    if (byte == END_OF_QUEUE) {
      if (lead == 0) return finished();
      lead = 0;
      return error();
    }
    if (lead != 0) {
      const int previous = lead;
      lead = 0;
      const int offset = byte < 0x7F ? 0x40 : 0x41;
      // Leads 81 to 9F give 0 to 30 and leads from E0 continue at 31, which closes the gap left by
      // single-byte katakana.
      const int lead_offset = previous < 0xA0 ? 0x81 : 0xC1;
      if (in_range(byte, 0x40, 0x7E) || in_range(byte, 0x80, 0xFC)) {
        // A lead covers two rows of 94. 82 A0 gives 1 * 188 + 95 = 283, the same pointer as A4 A2
        // in EucJpDecoder.
        const int pointer = (previous - lead_offset) * 188 + byte - offset;
        // The end-user-defined area maps onto the Private Use Area.
        if (in_range(pointer, 8836, 10715))
          return emit(static_cast<char32_t>(0xE000 - 8836 + pointer));
        const char32_t cp = tables::JIS0208.code_point(static_cast<std::uint32_t>(pointer));
        if (cp != 0) return emit(cp);
      }
      return error(is_ascii_byte(byte) ? 1 : 0);
    }
    if (is_ascii_byte(byte) || byte == 0x80) return emit(static_cast<char32_t>(byte));
    if (in_range(byte, 0xA1, 0xDF)) return emit(static_cast<char32_t>(0xFF61 - 0xA1 + byte));
    if (in_range(byte, 0x81, 0x9F) || in_range(byte, 0xE0, 0xFC)) {
      lead = byte;
      return proceed();
    }
    return error();
  }
};

struct EucKrDecoder {
  int lead = 0;

  Step handle(int byte) {
    if (byte == END_OF_QUEUE) {
      if (lead == 0) return finished();
      lead = 0;
      return error();
    }
    if (lead != 0) {
      const int previous = lead;
      lead = 0;
      // 41 to FE is taken as one run of 190 columns, and unmapped ones are left to the table
      // lookup. B0 A1 gives 47 * 190 + 96 = 9026.
      if (in_range(byte, 0x41, 0xFE)) {
        const char32_t cp = tables::EUC_KR.code_point(
            static_cast<std::uint32_t>((previous - 0x81) * 190 + (byte - 0x41)));
        if (cp != 0) return emit(cp);
      }
      return error(is_ascii_byte(byte) ? 1 : 0);
    }
    if (is_ascii_byte(byte)) return emit(static_cast<char32_t>(byte));
    if (in_range(byte, 0x81, 0xFE)) {
      lead = byte;
      return proceed();
    }
    return error();
  }
};

// Stands for encodings whose content is never to be interpreted: any input
// becomes one U+FFFD.
struct ReplacementDecoder {
  bool error_returned = false;

  Step handle(int byte) {
    if (byte == END_OF_QUEUE) return finished();
    if (!error_returned) {
      // The next call finishes whatever it is given, so the rest of the input is not decoded.
      // Empty input gives no output at all.
      error_returned = true;
      return error();
    }
    return finished();
  }
};

struct Utf16Decoder {
  bool big_endian;
  // -1 rather than 0 marks an empty slot, because 00 is an ordinary byte in UTF-16.
  int lead_byte = -1;
  int lead_surrogate = -1;

  Step handle(int byte) {
    if (byte == END_OF_QUEUE) {
      if (lead_byte == -1 && lead_surrogate == -1) return finished();
      // A cut-off unit and an unpaired high surrogate before it share one U+FFFD.
      lead_byte = -1;
      lead_surrogate = -1;
      return error();
    }
    if (lead_byte == -1) {
      lead_byte = byte;
      return proceed();
    }
    const int code_unit = big_endian ? (lead_byte << 8) + byte : (byte << 8) + lead_byte;
    lead_byte = -1;
    if (lead_surrogate != -1) {
      const int high = lead_surrogate;
      lead_surrogate = -1;
      if (in_range(code_unit, 0xDC00, 0xDFFF)) {
        // D83D DE00 gives 10000 + F400 + 200 = 1F600, all in hexadecimal.
        return emit(
            static_cast<char32_t>(0x10000 + ((high - 0xD800) << 10) + (code_unit - 0xDC00)));
      }
      // The unit is read again on its own; in input order its two bytes are
      // the two just read, whatever the byte order.
      return error(2);
    }
    if (in_range(code_unit, 0xD800, 0xDBFF)) {
      lead_surrogate = code_unit;
      return proceed();
    }
    if (in_range(code_unit, 0xDC00, 0xDFFF)) return error();
    return emit(static_cast<char32_t>(code_unit));
  }
};

struct XUserDefinedDecoder {
  Step handle(int byte) const {
    if (byte == END_OF_QUEUE) return finished();
    if (is_ascii_byte(byte)) return emit(static_cast<char32_t>(byte));
    // 80 to FF map to U+F780 to U+F7FF in the Private Use Area, so the low eight bits of the
    // result are the input byte.
    return emit(static_cast<char32_t>(0xF780 + byte - 0x80));
  }
};

// ---------------------------------------------------------------------------
// Labels and Content-Type.

constexpr bool is_ascii_whitespace(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}
constexpr bool is_http_whitespace(char c) {
  return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}
constexpr char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

std::string ascii_lowercase(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = ascii_lower(c);
  return result;
}

constexpr bool is_http_token_code_point(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_http_token(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, is_http_token_code_point);
}

// Every character of the value has passed the visible-ASCII check, so each
// is an HTTP quoted-string token code point and needs no further test.

std::string_view trim_trailing_http_whitespace(std::string_view text) {
  while (!text.empty() && is_http_whitespace(text.back())) text.remove_suffix(1);
  return text;
}

// Collects code points up to (not including) any of `stops`, advancing `pos`.
std::string_view collect_until(std::string_view input, std::size_t& pos, std::string_view stops) {
  // The result is a view into input; pos is left on the stop or at the end.
  const std::size_t start = pos;
  while (pos < input.size() && stops.find(input[pos]) == std::string_view::npos) ++pos;
  return input.substr(start, pos - start);
}

// MIME Sniffing's "collect an HTTP quoted string" with the extract-value flag;
// `pos` is at the opening quote.
std::string collect_http_quoted_string(std::string_view input, std::size_t& pos) {
  std::string value;
  ++pos;
  for (;;) {
    value += collect_until(input, pos, "\"\\");
    if (pos >= input.size()) break;
    const char quote_or_backslash = input[pos++];
    // A backslash makes the next character literal, so a\"b inside the quotes yields a"b; one at
    // the very end stands for itself.
    if (quote_or_backslash == '\\') {
      if (pos >= input.size()) {
        value.push_back('\\');
        break;
      }
      value.push_back(input[pos++]);
    } else {
      break;
    }
  }
  return value;
}

}  // namespace

std::optional<EncodingId> get_encoding(std::string_view label) {
  while (!label.empty() && is_ascii_whitespace(label.front())) label.remove_prefix(1);
  while (!label.empty() && is_ascii_whitespace(label.back())) label.remove_suffix(1);
  const std::string key = ascii_lowercase(label);
  // Binary search, so LABELS has to stay sorted by label in byte order, with lower-case entries to
  // match the lowered key.
  const auto it =
      std::ranges::lower_bound(tables::LABELS, std::string_view(key), {}, &tables::Label::label);
  if (it == tables::LABELS.end() || it->label != key) return std::nullopt;
  return it->id;
}

std::string_view encoding_name(EncodingId id) {
  for (const tables::EncodingName& entry : tables::NAMES) {
    if (entry.id == id) return entry.name;
  }
  return {};  // not reached: the table names every encoding
}

std::optional<std::string> charset_from_content_type(std::string_view content_type) {
  // This also rules out line breaks, so the white space still to be met below is space and tab.
  const bool visible_ascii = std::ranges::all_of(
      content_type, [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
  if (!visible_ascii) return std::nullopt;

  // MIME Sniffing's "parse a MIME type", keeping only what the charset needs.
  std::string_view input = content_type;
  while (!input.empty() && is_http_whitespace(input.front())) input.remove_prefix(1);
  input = trim_trailing_http_whitespace(input);

  std::size_t pos = 0;
  const std::string_view type = collect_until(input, pos, "/");
  if (!is_http_token(type) || pos >= input.size()) return std::nullopt;
  ++pos;
  const std::string_view subtype = trim_trailing_http_whitespace(collect_until(input, pos, ";"));
  if (!is_http_token(subtype)) return std::nullopt;

  while (pos < input.size()) {
    ++pos;  // the ';'
    while (pos < input.size() && is_http_whitespace(input[pos])) ++pos;
    // The name is not trimmed on its right, so charset with a space before the equals sign does
    // not match.
    const std::string name = ascii_lowercase(collect_until(input, pos, ";="));
    if (pos < input.size()) {
      // A parameter without an equals sign is skipped; pos stays on the semicolon, which the loop
      // consumes first.
      if (input[pos] == ';') continue;
      ++pos;  // the '='
    }
    if (pos >= input.size()) break;
    std::string value;
    if (input[pos] == '"') {
      value = collect_http_quoted_string(input, pos);
      collect_until(input, pos, ";");
    } else {
      value = std::string(trim_trailing_http_whitespace(collect_until(input, pos, ";")));
      // An empty unquoted value does not count as a parameter, so a later charset can still be
      // used.
      if (value.empty()) continue;
    }
    // The first valid charset parameter wins; later ones are ignored.
    if (name == "charset") return value;
  }
  return std::nullopt;
}

EncodingId encoding_for_content_type(std::optional<std::string_view> content_type) {
  if (!content_type) return EncodingId::Utf8;
  const std::optional<std::string> charset = charset_from_content_type(*content_type);
  if (!charset) return EncodingId::Utf8;
  // get_encoding trims the label, so a space between the equals sign and the value, which the
  // parser keeps, does no harm.
  return get_encoding(*charset).value_or(EncodingId::Utf8);
}

std::string decode_text(std::span<const std::uint8_t> bytes, EncodingId fallback) {
  EncodingId encoding = fallback;
  // A mark wins over any fallback, Replacement included. One mark is removed; a second would be
  // decoded as U+FEFF.
  if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
    encoding = EncodingId::Utf8;
    bytes = bytes.subspan(3);
  } else if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
    encoding = EncodingId::Utf16Be;
    bytes = bytes.subspan(2);
  } else if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    encoding = EncodingId::Utf16Le;
    bytes = bytes.subspan(2);
  }

  std::string out;
  // A starting size only: one input byte can become three output bytes, as when it turns into
  // U+FFFD.
  out.reserve(bytes.size());
  switch (encoding) {
    case EncodingId::Utf8:
      run_decoder(Utf8Decoder{}, bytes, out);
      break;
    case EncodingId::Gbk:
    case EncodingId::Gb18030:
      run_decoder(Gb18030Decoder{}, bytes, out);
      break;
    case EncodingId::Big5:
      run_decoder(Big5Decoder{}, bytes, out);
      break;
    case EncodingId::EucJp:
      run_decoder(EucJpDecoder{}, bytes, out);
      break;
    case EncodingId::Iso2022Jp:
      run_decoder(Iso2022JpDecoder{}, bytes, out);
      break;
    case EncodingId::ShiftJis:
      run_decoder(ShiftJisDecoder{}, bytes, out);
      break;
    case EncodingId::EucKr:
      run_decoder(EucKrDecoder{}, bytes, out);
      break;
    case EncodingId::Replacement:
      run_decoder(ReplacementDecoder{}, bytes, out);
      break;
    case EncodingId::Utf16Be:
      run_decoder(Utf16Decoder{true}, bytes, out);
      break;
    case EncodingId::Utf16Le:
      run_decoder(Utf16Decoder{false}, bytes, out);
      break;
    case EncodingId::XUserDefined:
      run_decoder(XUserDefinedDecoder{}, bytes, out);
      break;
    default: {
      // Every other encoding is single-byte; a value outside the enumeration
      // (only a caller's cast could make one) falls back to UTF-8.
      const std::span<const std::uint16_t> index = tables::single_byte_index(encoding);
      if (index.size() == 128) {
        run_decoder(SingleByteDecoder{index}, bytes, out);
      } else {
        run_decoder(Utf8Decoder{}, bytes, out);
      }
      break;
    }
  }
  return out;
}

}  // namespace quorrel
