#pragma once
// Text decoding of the checksum response: the WHATWG Encoding Standard's
// labels, its byte-order-mark sniffing and every one of its decoders, plus the
// charset parameter of a Content-Type value. Portable; no platform calls.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorrel {

// Every encoding of the WHATWG Encoding Standard, in the standard's order.
enum class EncodingId : std::uint8_t {
  Utf8,
  Ibm866,
  Iso8859_2,
  Iso8859_3,
  Iso8859_4,
  Iso8859_5,
  Iso8859_6,
  Iso8859_7,
  Iso8859_8,
  Iso8859_8I,
  Iso8859_10,
  Iso8859_13,
  Iso8859_14,
  Iso8859_15,
  Iso8859_16,
  Koi8R,
  Koi8U,
  Macintosh,
  Windows874,
  Windows1250,
  Windows1251,
  Windows1252,
  Windows1253,
  Windows1254,
  Windows1255,
  Windows1256,
  Windows1257,
  Windows1258,
  XMacCyrillic,
  Gbk,
  Gb18030,
  Big5,
  EucJp,
  Iso2022Jp,
  ShiftJis,
  EucKr,
  Replacement,
  Utf16Be,
  Utf16Le,
  XUserDefined,
};

// The standard's "get an encoding": `label` with ASCII white space (TAB, LF,
// FF, CR, SPACE) trimmed, matched without ASCII case against the standard's
// label table. nullopt for a label the table does not list; never fails
// otherwise. "iso-2022-kr" and its kin give Replacement, as the table says.
std::optional<EncodingId> get_encoding(std::string_view label);

// The standard's name of `id`, e.g. "windows-1252"; a view of static storage.
std::string_view encoding_name(EncodingId id);

// The charset parameter of a Content-Type value, unquoted. Present only if
// every byte of `content_type` is visible ASCII, SP or HTAB, the value parses
// as a MIME type (type "/" subtype, then parameters) under the MIME Sniffing
// rules, and it has a parameter named "charset" (name compared without ASCII
// case; the first one wins). nullopt in every other case; never fails.
std::optional<std::string> charset_from_content_type(std::string_view content_type);

// The encoding of a checksum response with this Content-Type header value
// (nullopt: no header). The charset label resolved with get_encoding; an
// absent header, an unparsable value, no charset or an unknown label give Utf8.
EncodingId encoding_for_content_type(std::optional<std::string_view> content_type);

// The standard's "decode": a leading byte order mark (EF BB BF: UTF-8, FE FF:
// UTF-16BE, FF FE: UTF-16LE) overrides `fallback` and is removed, then the
// rest goes through that encoding's decoder with every malformed sequence
// replaced by U+FFFD. Returns UTF-8 owned by the caller. Never fails; time and
// memory are linear in the input.
std::string decode_text(std::span<const std::uint8_t> bytes, EncodingId fallback);

}  // namespace quorrel
