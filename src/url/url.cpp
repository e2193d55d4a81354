/*
 * Turns URL text into a Url, resolves a reference against a base, and writes a Url back as text.
 * parse_url and resolve_url both run basic_parse, a state machine that reads the input byte by
 * byte into a Record; url_of then joins the Record's path segments into the Url. resolve_url first
 * splits its base back into a Record with record_of, so that the states can copy parts of it.
 * Hosts go through parse_host, which picks the IPv6, opaque, IPv4 or domain rules. A refused input
 * comes back as nullopt, with no partial result.
 */
#include "text/utf16.h"
#include "url/url.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <vector>

namespace quorrel {
namespace {

// The parser works on UTF-8 bytes rather than code points. Every byte of a
// non-ASCII code point is at least 0x80 and belongs to every percent-encode
// set, so encoding byte by byte gives the same result as encoding the code
// point, and every decision of the state machine is about ASCII bytes.
constexpr int END = -1;

// Takes an int so that END can be passed like a byte: it lies outside the ranges tested here and
// in the two checks below, and so does a non-ASCII char that is negative.
bool is_ascii_alpha(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(int c) {
  return c >= '0' && c <= '9';
}
bool is_ascii_hex(int c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
char to_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
// The caller must have checked is_ascii_hex first; other input gives a meaningless number, not an
// error.
int hex_value(int c) {
  if (is_ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return to_lower(x) == to_lower(y);
         });
}

enum class EncodeSet : std::uint8_t { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

// The first test covers controls, DEL and non-ASCII bytes for all sets, which is why C0Control
// adds nothing in the switch. '%' is in none of the sets, so escapes already present in the input
// pass through and are not encoded twice.
bool in_encode_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  auto any_of = [c](std::string_view chars) {
    return chars.find(static_cast<char>(c)) != chars.npos;
  };
  switch (set) {
    case EncodeSet::C0Control:
      return false;
    case EncodeSet::Fragment:
      return any_of(" \"<>`");
    case EncodeSet::Query:
      return any_of(" \"#<>");
    case EncodeSet::SpecialQuery:
      return any_of(" \"#<>'");
    case EncodeSet::Path:
      return any_of(" \"#<>?^`{}");
    case EncodeSet::Userinfo:
      return any_of(" \"#<>?^`{}/:;=@[\\]|");
  }
  return false;
}

void append_encoded(std::string& out, unsigned char c, EncodeSet set) {
  if (!in_encode_set(c, set)) {
    out.push_back(static_cast<char>(c));
    return;
  }
  constexpr std::string_view HEX = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(HEX[c >> 4]);
  out.push_back(HEX[c & 0xF]);
}

}  // namespace

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    // A '%' without two hex digits after it is copied as it stands, so "100%" and "%zz" come out
    // unchanged and decoding never fails.
    if (input[i] == '%' && i + 2 < input.size() && is_ascii_hex(input[i + 1]) &&
        is_ascii_hex(input[i + 2])) {
      out.push_back(static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2])));
      i += 2;
    } else {
      out.push_back(input[i]);
    }
  }
  return out;
}

namespace {

// Schemes without a known port, "file" among them, give nullopt, so a port written for them is
// never dropped as the default.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

// ---- Hosts ----

bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// An IPv4 number: decimal, "0x" hexadecimal or "0" octal. Values are capped
// just above 2^32 so that any longer input still compares as too large.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  // An empty part, as in "1..2", is not a number. This differs from a bare "0x", which loses its
  // prefix and counts as 0 below.
  if (input.empty()) return std::nullopt;
  int radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  if (input.empty()) return 0;
  constexpr std::uint64_t CAP = (std::uint64_t{1} << 32) + 1;
  std::uint64_t value = 0;
  for (char ch : input) {
    int digit = -1;
    if (radix == 16 && is_ascii_hex(ch)) digit = hex_value(ch);
    if (radix == 10 && is_ascii_digit(ch)) digit = ch - '0';
    if (radix == 8 && ch >= '0' && ch <= '7') digit = ch - '0';
    if (digit < 0) return std::nullopt;
    value = std::min(CAP, value * static_cast<std::uint64_t>(radix) + static_cast<unsigned>(digit));
  }
  return value;
}

// Always returns at least one part, so callers may use back() unchecked; "a." gives "a" and an
// empty part. The views point into s and must not outlive it.
std::vector<std::string_view> split_on_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = s.find('.', start);
    if (dot == s.npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

bool ends_in_a_number(std::string_view domain) {
  auto parts = split_on_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && std::ranges::all_of(last, [](char ch) { return is_ascii_digit(ch); })) {
    return true;
  }
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view input) {
  auto parts = split_on_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // The last number may use 5 - count bytes: four numbers give a limit of 256, one number gives
  // 2^32. The cap in parse_ipv4_number lies above the largest limit, so a capped value is refused
  // here.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    address += numbers[i] << (8 * (3 - i));
  }
  return std::to_string((address >> 24) & 0xFF) + "." + std::to_string((address >> 16) & 0xFF) +
         "." + std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

// Takes the text between the brackets and returns the shortened form with brackets added. Pieces
// are stored from the left as they are read; if "::" was seen, those after it are moved to the
// right end afterwards.
std::optional<std::string> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  auto at = [&](std::size_t i) -> int {
    return i < input.size() ? static_cast<unsigned char>(input[i]) : END;
  };
  // A leading colon is valid only as the first half of "::".
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    // The gap takes one piece for itself, left at zero, and compress records the index just after
    // it. A second "::" is refused in the loop, as the size of each gap would be ambiguous.
    compress = ++piece;
  }
  while (at(p) != END) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    std::uint32_t value = 0;
    std::size_t length = 0;
    while (length < 4 && is_ascii_hex(at(p))) {
      value = value * 16 + static_cast<std::uint32_t>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // An embedded IPv4 address fills the last two pieces.
      if (length == 0) return std::nullopt;
      // The digits just read as hexadecimal are really the first decimal number, so the position
      // goes back to read them again. Two free pieces are needed, hence the limit of 6 below.
      p -= length;
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != END) {
        std::optional<std::uint32_t> v4;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (!is_ascii_digit(at(p))) return std::nullopt;
        while (is_ascii_digit(at(p))) {
          const auto digit = static_cast<std::uint32_t>(at(p) - '0');
          if (!v4) {
            v4 = digit;
          } else if (*v4 == 0) {
            // A digit after a leading zero is refused, so "01" is not accepted here, unlike the
            // octal form in parse_ipv4_number.
            return std::nullopt;
          } else {
            v4 = *v4 * 10 + digit;
          }
          if (*v4 > 255) return std::nullopt;
          ++p;
        }
        // Two numbers share one piece: 1 and then 2 give 1 * 0x100 + 2 = 0x0102, and the index
        // moves on after the second and the fourth.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *v4);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon must have something after it, so "1:" is refused; in "1::" the next
      // character is the second colon.
      if (at(p) == END) return std::nullopt;
    } else if (at(p) != END) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // Moves the pieces read after the gap to the end, last one first. For "1::2", compress is 2
    // and piece is 3, so one swap exchanges address[2] and address[7], giving 1, six zeros and 2.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    // Without "::", all eight pieces must be written out.
    return std::nullopt;
  }

  // Serialize: the first longest run of two or more zero pieces becomes "::".
  std::size_t best_start = 8, best_len = 0;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    // The strict comparison keeps the earlier of two equally long runs. If no run qualifies,
    // best_start stays 8, which the output loop never reaches.
    if (j - i > best_len && j - i > 1) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (i == best_start) {
      // After an earlier piece one colon is already written, so only a second is added; at the
      // start both are needed.
      out += (i == 0) ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char buf[8];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, address[i], 16);
    out.append(buf, end);
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// The host parser. `not_special` selects the opaque-host rules of other
// schemes. Domains are percent-decoded and ASCII lower-cased; a domain that
// is not ASCII after decoding is refused, since turning it into an A-label
// needs the IDNA mapping tables (UTS 46) that this client does not carry.
std::optional<std::string> parse_host(std::string_view input, bool not_special) {
  if (!input.empty() && input.front() == '[') {
    // The size test matters for the order of the next step: the substring drops one bracket at
    // each end and so needs two characters.
    if (input.back() != ']' || input.size() < 2) return std::nullopt;
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  // Opaque hosts keep their case and their escapes, and may be empty. '%' is let through the
  // forbidden check for that reason.
  if (not_special) {
    std::string out;
    for (char ch : input) {
      const auto c = static_cast<unsigned char>(ch);
      if (c != '%' && is_forbidden_host_code_point(c)) return std::nullopt;
      append_encoded(out, c, EncodeSet::C0Control);
    }
    return out;
  }
  // Decoding comes before the checks, so an escaped delimiter is judged by what it stands for:
  // "a%2Fb" becomes "a/b" and is refused, while "%41" becomes "a".
  std::string domain = percent_decode(input);
  for (char& ch : domain) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80) return std::nullopt;
    ch = to_lower(ch);
  }
  if (domain.empty()) return std::nullopt;
  for (char ch : domain) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(ch))) return std::nullopt;
  }
  // Must run on the decoded, lower-cased text. Once the last part looks numeric there is no way
  // back to a domain: if parse_ipv4 refuses it, the host is refused.
  if (ends_in_a_number(domain)) return parse_ipv4(domain);
  return domain;
}

// ---- The state machine ----

struct Record {
  std::string scheme, username, password;
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  std::vector<std::string> path;
  // Selects which path field counts: opaque_path when true, the path segments when false.
  bool opaque = false;
  std::string opaque_path;
  std::optional<std::string> query, fragment;
};

// The inverse of url_of, so that a base can be shortened segment by segment. "/" becomes one empty
// segment and "/a/" becomes "a" and an empty one, while an empty path gives no segments.
Record record_of(const Url& url) {
  Record r;
  r.scheme = url.scheme;
  r.username = url.username;
  r.password = url.password;
  if (url.has_host) r.host = url.host;
  r.port = url.port;
  r.opaque = url.opaque_path;
  if (url.opaque_path) {
    r.opaque_path = url.path;
  } else if (!url.path.empty()) {
    // A serialized path is "/" and its segments joined by "/"; no segment
    // holds an unencoded "/".
    std::string_view rest = std::string_view(url.path).substr(1);
    while (true) {
      const std::size_t slash = rest.find('/');
      r.path.emplace_back(rest.substr(0, slash));
      if (slash == rest.npos) break;
      rest.remove_prefix(slash + 1);
    }
  }
  r.query = url.query;
  r.fragment = url.fragment;
  return r;
}

// Empties the Record it is given. Each segment gets a slash in front, so a trailing empty segment
// yields the final "/".
Url url_of(Record&& r) {
  Url url;
  url.scheme = std::move(r.scheme);
  url.username = std::move(r.username);
  url.password = std::move(r.password);
  url.has_host = r.host.has_value();
  if (r.host) url.host = std::move(*r.host);
  url.port = r.port;
  url.opaque_path = r.opaque;
  if (r.opaque) {
    url.path = std::move(r.opaque_path);
  } else {
    for (const std::string& segment : r.path) {
      url.path.push_back('/');
      url.path += segment;
    }
  }
  url.query = std::move(r.query);
  url.fragment = std::move(r.fragment);
  return url;
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}
// The letter pair must end the text or be followed by a delimiter: "C:/x" and "C|" qualify, "C:x"
// does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char third = s[2];
  return third == '/' || third == '\\' || third == '?' || third == '#';
}

bool is_single_dot(std::string_view s) {
  return s == "." || equals_ignoring_case(s, "%2e");
}
// Segments are compared while still percent-encoded, so each mix of literal and escaped dots has
// to be listed.
bool is_double_dot(std::string_view s) {
  return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") ||
         equals_ignoring_case(s, "%2e%2e");
}

// Drops the last segment, but a file path that consists only of a drive such as "C:" keeps it, so
// ".." cannot climb above the drive. An empty path stays empty.
void shorten_path(Record& url) {
  if (url.scheme == "file" && url.path.size() == 1 &&
      is_normalized_windows_drive_letter(url.path[0])) {
    return;
  }
  if (!url.path.empty()) url.path.pop_back();
}

enum class State : std::uint8_t {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

// base may be null, which makes input without a scheme fail. It is only read, and what is needed
// from it is copied into the result.
std::optional<Record> basic_parse(std::string_view raw, const Record* base) {
  if (!is_valid_utf8(raw)) return std::nullopt;
  // Strip leading and trailing C0 controls and spaces, then drop every tab
  // and newline wherever it is.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string input;
  input.reserve(raw.size());
  for (char ch : raw) {
    if (ch != '\t' && ch != '\n' && ch != '\r') input.push_back(ch);
  }

  Record url;
  State state = State::SchemeStart;
  std::string buffer;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  const std::size_t n = input.size();
  // The pointer may step back before the start ("start over"), so it is
  // signed.
  std::ptrdiff_t p = 0;
  // Reads outside the input give END, so states can test c without bounds checks.
  auto at = [&](std::ptrdiff_t i) -> int {
    return (i >= 0 && static_cast<std::size_t>(i) < n) ? static_cast<unsigned char>(input[i]) : END;
  };
  // The text after the current byte, used for one-byte lookahead.
  auto remaining = [&]() -> std::string_view {
    const auto next = static_cast<std::size_t>(p + 1);
    return next <= n ? std::string_view(input).substr(next) : std::string_view();
  };
  auto special = [&] { return is_special(url.scheme); };

  // The loop advances p after each state. A state that does --p therefore hands the same byte to
  // the next state, and one that does an extra ++p consumes two. At the end of input a step back
  // also keeps the loop running, so that the next state gets to see END.
  for (;; ++p) {
    const int c = at(p);
    switch (state) {
      case State::SchemeStart:
        if (is_ascii_alpha(c)) {
          buffer.push_back(to_lower(static_cast<char>(c)));
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          --p;
        }
        break;

      case State::Scheme:
        if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer.push_back(to_lower(static_cast<char>(c)));
        } else if (c == ':') {
          url.scheme = std::move(buffer);
          buffer.clear();
          if (url.scheme == "file") {
            state = State::File;
          } else if (special() && base != nullptr && base->scheme == url.scheme) {
            state = State::SpecialRelativeOrAuthority;
          } else if (special()) {
            state = State::SpecialAuthoritySlashes;
          } else if (remaining().starts_with('/')) {
            // The extra step consumes the slash that remaining() has just seen, so the next state
            // looks at the byte after it.
            state = State::PathOrAuthority;
            ++p;
          } else {
            url.opaque = true;
            state = State::OpaquePath;
          }
        } else {
          buffer.clear();
          state = State::NoScheme;
          // What was collected was not a scheme, as in "a/b", so reading starts again; the loop's
          // ++p brings p to 0.
          p = -1;
        }
        break;

      case State::NoScheme:
        // An opaque base has no segments to resolve against, so only a reference that starts with
        // '#' can use it.
        if (base == nullptr || (base->opaque && c != '#')) return std::nullopt;
        if (base->opaque && c == '#') {
          url.scheme = base->scheme;
          url.opaque = true;
          url.opaque_path = base->opaque_path;
          url.query = base->query;
          url.fragment = "";
          state = State::Fragment;
        } else if (base->scheme != "file") {
          state = State::Relative;
          --p;
        } else {
          state = State::File;
          --p;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && remaining().starts_with('/')) {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::Relative;
          --p;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::Relative:
        // base is not null here, since both ways into this state have checked it. If the reference
        // ends at this point, the result is the base without its fragment.
        url.scheme = base->scheme;
        if (c == '/' || (special() && c == '\\')) {
          state = State::RelativeSlash;
        } else {
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            url.query = "";
            state = State::Query;
          } else if (c == '#') {
            url.fragment = "";
            state = State::Fragment;
          } else if (c != END) {
            url.query.reset();
            shorten_path(url);
            state = State::Path;
            --p;
          }
        }
        break;

      case State::RelativeSlash:
        if (special() && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          // A path that starts with a single slash keeps the base's authority but none of its path
          // or query.
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          state = State::Path;
          --p;
        }
        break;

      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && remaining().starts_with('/')) {
          ++p;
        } else {
          --p;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        }
        break;

      case State::Authority:
        if (c == '@') {
          // An earlier '@' turns out to belong to the user information, so it is put back in
          // escaped form: "a@b@h" gives the user name "a%40b" and the host "h".
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char ch : buffer) {
            // Only the first colon separates name and password; later ones are encoded as data.
            // The flag outlives the buffer, so in "u:p@q@h" the text after the first '@' still
            // goes to the password, "p%40q".
            if (ch == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? url.password : url.username,
                           static_cast<unsigned char>(ch), EncodeSet::Userinfo);
          }
          buffer.clear();
        } else if (c == END || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return std::nullopt;
          // The buffered text was the host and port, not credentials. Going back by its length
          // plus one, with the loop's ++p, lands on its first byte, where the Host state reads it
          // again.
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::Host:
        // Colons inside brackets are part of an IPv6 address and do not start a port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return std::nullopt;
          auto host = parse_host(buffer, !special());
          if (!host) return std::nullopt;
          url.host = std::move(*host);
          buffer.clear();
          state = State::Port;
        } else if (c == END || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          --p;
          // Special schemes that reach this state need a host; for others an empty one is allowed.
          if (special() && buffer.empty()) return std::nullopt;
          auto host = parse_host(buffer, !special());
          if (!host) return std::nullopt;
          url.host = std::move(*host);
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::Port:
        if (is_ascii_digit(c)) {
          buffer.push_back(static_cast<char>(c));
        } else if (c == END || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char d : buffer) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              // Checking after each digit keeps the sum from overflowing, however many digits are
              // given.
              if (port > 65535) return std::nullopt;
            }
            if (default_port(url.scheme) == port) {
              url.port.reset();
            } else {
              url.port = static_cast<std::uint16_t>(port);
            }
            buffer.clear();
          }
          state = State::PathStart;
          --p;
        } else {
          return std::nullopt;
        }
        break;

      case State::File:
        url.scheme = "file";
        // File URLs get an empty host, not a missing one, so they serialize with "//".
        url.host = "";
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base != nullptr && base->scheme == "file") {
          url.host = base->host;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            url.query = "";
            state = State::Query;
          } else if (c == '#') {
            url.fragment = "";
            state = State::Fragment;
          } else if (c != END) {
            url.query.reset();
            // A reference that begins with a drive replaces the base's path; otherwise only the
            // last segment is dropped.
            if (!starts_with_windows_drive_letter(std::string_view(input).substr(p))) {
              shorten_path(url);
            } else {
              url.path.clear();
            }
            state = State::Path;
            --p;
          }
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          if (base != nullptr && base->scheme == "file") {
            url.host = base->host;
            if (!starts_with_windows_drive_letter(std::string_view(input).substr(p)) &&
                !base->path.empty() && is_normalized_windows_drive_letter(base->path[0])) {
              url.path.push_back(base->path[0]);
            }
          }
          state = State::Path;
          --p;
        }
        break;

      case State::FileHost:
        if (c == END || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_windows_drive_letter(buffer)) {
            // The buffer is kept: it becomes the first path segment.
            state = State::Path;
          } else if (buffer.empty()) {
            url.host = "";
            state = State::PathStart;
          } else {
            auto host = parse_host(buffer, false);
            if (!host) return std::nullopt;
            if (*host == "localhost") host->clear();
            url.host = std::move(*host);
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::PathStart:
        if (special()) {
          state = State::Path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.query = "";
          state = State::Query;
        } else if (c == '#') {
          url.fragment = "";
          state = State::Fragment;
        } else if (c != END) {
          state = State::Path;
          if (c != '/') --p;
        }
        break;

      case State::Path:
        if (c == END || c == '/' || (special() && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (special() && c == '\\');
          // A final ".." must leave a directory, hence the empty segment: "/a/b/.." shortens to
          // "a" and then gives "/a/". When a slash follows, the next segment supplies that ending.
          if (is_double_dot(buffer)) {
            shorten_path(url);
            if (!slash) url.path.emplace_back();
          } else if (is_single_dot(buffer) && !slash) {
            url.path.emplace_back();
          } else if (!is_single_dot(buffer)) {
            // Only the first segment can be a drive; "C|" is rewritten as "C:" so that later
            // checks for the normalized form recognize it.
            if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer)) {
              buffer[1] = ':';
            }
            url.path.push_back(std::move(buffer));
          }
          buffer.clear();
          if (c == '?') {
            url.query = "";
            state = State::Query;
          } else if (c == '#') {
            url.fragment = "";
            state = State::Fragment;
          }
        } else {
          append_encoded(buffer, static_cast<unsigned char>(c), EncodeSet::Path);
        }
        break;

      case State::OpaquePath:
        if (c == '?') {
          url.query = "";
          state = State::Query;
        } else if (c == '#') {
          url.fragment = "";
          state = State::Fragment;
        } else if (c == ' ') {
          // A space just before "?" or "#" is encoded so that it survives
          // serialization; elsewhere it stays.
          const std::string_view rest = remaining();
          url.opaque_path += (rest.starts_with('?') || rest.starts_with('#')) ? "%20" : " ";
        } else if (c != END) {
          append_encoded(url.opaque_path, static_cast<unsigned char>(c), EncodeSet::C0Control);
        }
        break;

      case State::Query:
        if (c == '#' || c == END) {
          const EncodeSet set = special() ? EncodeSet::SpecialQuery : EncodeSet::Query;
          // Dereferencing is valid because each way into this state sets query to a value first;
          // fragment follows the same rule below.
          for (char ch : buffer) append_encoded(*url.query, static_cast<unsigned char>(ch), set);
          buffer.clear();
          if (c == '#') {
            url.fragment = "";
            state = State::Fragment;
          }
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::Fragment:
        if (c != END) {
          append_encoded(*url.fragment, static_cast<unsigned char>(c), EncodeSet::Fragment);
        }
        break;
    }
    // The run that has seen the end of the input is the last one.
    if (p >= static_cast<std::ptrdiff_t>(n)) break;
  }
  return url;
}

}  // namespace

std::string Url::serialize() const {
  std::string out = scheme;
  out.push_back(':');
  if (has_host) {
    out += "//";
    // Either part alone is enough: a password without a user name is written as ":password@".
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) {
        out.push_back(':');
        out += password;
      }
      out.push_back('@');
    }
    out += host;
    if (port) {
      out.push_back(':');
      out += std::to_string(*port);
    }
  } else if (!opaque_path && path.starts_with("//")) {
    // Without a host, a path whose first segment is empty would read back as
    // an authority; "/." keeps it a path.
    out += "/.";
  }
  out += path;
  if (query) {
    out.push_back('?');
    out += *query;
  }
  if (fragment) {
    out.push_back('#');
    out += *fragment;
  }
  return out;
}

std::string Url::serialize_without_fragment_and_credentials() const {
  // Works on a copy, so the URL itself keeps its credentials and fragment.
  Url copy = *this;
  copy.username.clear();
  copy.password.clear();
  copy.fragment.reset();
  return copy.serialize();
}

bool Url::is_http_or_https() const {
  return scheme == "http" || scheme == "https";
}

std::uint16_t Url::effective_port() const {
  if (port) return *port;
  // Gives 0 when neither the URL nor its scheme supplies a port.
  return default_port(scheme).value_or(0);
}

std::string Url::host_for_connect() const {
  // IPv6 hosts are stored with their brackets, which belong to URL syntax and not to the address.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    return host.substr(1, host.size() - 2);
  }
  return host;
}

std::string Url::origin() const {
  return scheme + "://" + host + ":" + std::to_string(effective_port());
}

std::string Url::request_target() const {
  // An empty path is sent as "/", and the fragment is left out.
  std::string out = path.empty() ? "/" : path;
  if (query) {
    out.push_back('?');
    out += *query;
  }
  return out;
}

std::string Url::authority() const {
  // Parsing leaves port unset for the scheme's default, so a parsed URL shows only a port that
  // differs from it.
  if (!port) return host;
  return host + ":" + std::to_string(*port);
}

std::optional<Url> parse_url(std::string_view input) {
  auto record = basic_parse(input, nullptr);
  if (!record) return std::nullopt;
  return url_of(std::move(*record));
}

std::optional<Url> resolve_url(const Url& base, std::string_view reference) {
  // base_record has to live until basic_parse returns, since the parser reads it through the
  // pointer.
  const Record base_record = record_of(base);
  auto record = basic_parse(reference, &base_record);
  if (!record) return std::nullopt;
  return url_of(std::move(*record));
}

}  // namespace quorrel
