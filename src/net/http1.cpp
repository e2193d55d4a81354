/*
 * Builds the request heads for GET and CONNECT, and turns received bytes into a response head, a
 * framing decision and body bytes. A response passes through three stages in order:
 * Http1HeadParser::feed gathers lines until the empty one and parses them, plan_body picks the
 * framing from the finished head, and Http1BodyDecoder is built from that plan. Input beyond the
 * parser's `consumed` count is the start of what the decoder takes. Within the decoder, feed and
 * the pair direct_read_limit and commit_direct advance the same counters, so both ways can
 * alternate within one body. Head and framing errors are plain texts, while body errors are
 * IoFailure values that the decoder stores and returns again.
 */
#include "net/http1.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "product/names.h"

namespace quorrel {
namespace {

// These texts reach the caller word for word and the header lists them, so rewording one changes
// the interface.
constexpr std::string_view INVALID_VERSION = "invalid HTTP version parsed";
constexpr std::string_view INVALID_STATUS = "invalid HTTP status-code parsed";
constexpr std::string_view INVALID_HEADER = "invalid HTTP header parsed";
// Shared by two limits: too many bytes in one head and too many header lines.
constexpr std::string_view HEAD_TOO_LARGE = "message head is too large";
constexpr std::string_view INVALID_CONTENT_LENGTH = "invalid content-length parsed";
constexpr std::string_view UNEXPECTED_TRANSFER_ENCODING = "unexpected transfer-encoding parsed";

// Used for a Content-Length body cut short and for an end inside chunk data; an early end
// elsewhere in the chunked framing has its own text.
constexpr std::string_view EOF_BEFORE_LENGTH = "end of file before message length reached";

// Appends "NAME: VALUE" and CRLF.
void append_field(std::string& head, std::string_view name, std::string_view value) {
  head.append(name).append(": ").append(value).append("\r\n");
}

// Maps ASCII letters only and ignores the locale, so protocol names compare the same on every
// system; bytes outside A to Z pass unchanged.
char to_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The size test comes first because std::equal reads as many characters from `b` as `a` has.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return to_lower(x) == to_lower(y);
         });
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

// The characters HTTP allows in a token. Blanks and the colon are not among them, which is what
// makes "Host : x" fail as a header name.
bool is_tchar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c)) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Field values and reason phrases: HTAB, SP, visible ASCII and obs-text.
// Other control bytes, a stray CR among them, are refused.
bool is_text_byte(char ch) {
  // Plain char may be signed, and then bytes from 0x80 up would be negative and fail the 0x20
  // comparison; the cast keeps them acceptable.
  const auto c = static_cast<unsigned char>(ch);
  return c == '\t' || (c >= 0x20 && c != 0x7F);
}

// The result is a view into the same characters, so it lasts only as long as their owner. Input
// made up of blanks gives an empty view.
std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// Calls `each` with every non-empty element of a comma-separated list, blanks
// trimmed.
template <typename F>
void for_each_list_element(std::string_view list, F&& each) {
  while (true) {
    const std::size_t comma = list.find(',');
    // With no comma left, `comma` is npos and substr takes the whole rest, so the last element
    // needs no separate case. For "a,, b" the callback sees "a" and "b".
    const std::string_view element = trim_blanks(list.substr(0, comma));
    if (!element.empty()) each(element);
    if (comma == std::string_view::npos) return;
    list.remove_prefix(comma + 1);
  }
}

std::expected<void, std::string> parse_status_line(std::string_view line, Http1Head& head) {
  // The size test must stand first, since line[7] is read in the same condition. Only minor
  // versions 0 and 1 are accepted, and "HTTP" is matched with its case.
  if (line.size() < 8 || line.substr(0, 7) != "HTTP/1." || (line[7] != '0' && line[7] != '1')) {
    return std::unexpected(std::string(INVALID_VERSION));
  }
  head.minor_version = static_cast<std::uint8_t>(line[7] - '0');
  line.remove_prefix(8);
  // Requiring a blank right after the minor digit refuses "HTTP/1.12 200" as a bad version instead
  // of reading it as 1.1.
  if (line.empty() || line.front() != ' ') return std::unexpected(std::string(INVALID_VERSION));
  line.remove_prefix(1);
  // Exactly three digits without a leading zero, which keeps the status within 100 to 999. "200"
  // alone passes, as does "200 OK", but "2000" fails because its fourth character is not a space.
  if (line.size() < 3 || !is_digit(line[0]) || !is_digit(line[1]) || !is_digit(line[2]) ||
      line[0] == '0' || (line.size() > 3 && line[3] != ' ')) {
    return std::unexpected(std::string(INVALID_STATUS));
  }
  head.status =
      static_cast<std::uint16_t>((line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0'));
  // Skips the three digits and the space after them; a line that ends at the digits gives an empty
  // reason.
  const std::string_view reason = line.size() > 3 ? line.substr(4) : std::string_view();
  if (!std::ranges::all_of(reason, is_text_byte)) {
    return std::unexpected(std::string(INVALID_STATUS));
  }
  // Copies the text, which is needed because `line` views the parser's pending_ buffer and that is
  // cleared once the head is parsed.
  head.reason = reason;
  return {};
}

std::expected<void, std::string> parse_header_line(std::string_view line, Http1Head& head) {
  // A line starting with a blank continues the previous one (obs-fold); the
  // client does not accept that old form.
  const std::size_t colon = line.find(':');
  if (colon == 0 || colon == std::string_view::npos) {
    return std::unexpected(std::string(INVALID_HEADER));
  }
  const std::string_view name = line.substr(0, colon);
  if (!std::ranges::all_of(name, is_tchar)) return std::unexpected(std::string(INVALID_HEADER));
  const std::string_view value = trim_blanks(line.substr(colon + 1));
  if (!std::ranges::all_of(value, is_text_byte)) {
    return std::unexpected(std::string(INVALID_HEADER));
  }
  // Tested before the insertion, so the 100th field is stored and the 101st fails. The syntax
  // checks run earlier, so a malformed 101st line reports an invalid header instead.
  if (head.headers.size() == Http1HeadParser::MAX_HEADERS) {
    return std::unexpected(std::string(HEAD_TOO_LARGE));
  }
  head.headers.emplace_back(name, value);
  return {};
}

// Looks through every Connection field, since the header may be repeated, and compares whole list
// elements: "keep-alive, Close" contains "close", while "closed" does not.
bool has_connection_option(const Http1Head& head, std::string_view option) {
  bool found = false;
  for (const auto& [name, value] : head.headers) {
    if (!equals_ignoring_case(name, "connection")) continue;
    for_each_list_element(value, [&](std::string_view element) {
      if (equals_ignoring_case(element, option)) found = true;
    });
  }
  return found;
}

// A non-empty run of decimal digits whose value fits in 64 bits.
std::optional<std::uint64_t> parse_length(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (!is_digit(c)) return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying so that the next step cannot wrap. With value 1844674407370955161 a
    // digit of 5 gives exactly 2^64 - 1 and passes; for a digit of 6 the bound drops to
    // 1844674407370955160 and the number is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

IoFailure chunk_failure(std::string_view text) {
  return IoFailure::fixed(IoKind::InvalidData, std::string(text));
}

// Gives 0 to 15, or -1 for a byte that is no hex digit; callers must test the sign before casting
// to an unsigned type.
int hex_digit(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// The views in `request` are read only during the call; the returned string owns its bytes.
std::string http1_get_head(const Http1GetRequest& request) {
  std::string head = "GET ";
  head.append(request.target).append(" HTTP/1.1\r\n");
  append_field(head, "Host", request.host);
  append_field(head, "accept", "*/*");
  append_field(head, "user-agent", USER_AGENT);
  if (request.proxy_authorization)
    append_field(head, "proxy-authorization", *request.proxy_authorization);
  if (request.authorization) append_field(head, "authorization", *request.authorization);
  if (request.referer) append_field(head, "referer", *request.referer);
  head.append("\r\n");
  return head;
}

std::string http1_connect_head(std::string_view authority,
                               std::optional<std::string_view> proxy_authorization) {
  std::string head = "CONNECT ";
  head.append(authority).append(" HTTP/1.1\r\n");
  // Host repeats the authority of the request line, port included.
  append_field(head, "Host", authority);
  append_field(head, "User-Agent", USER_AGENT);
  if (proxy_authorization) append_field(head, "Proxy-Authorization", *proxy_authorization);
  head.append("\r\n");
  return head;
}

// ---- Head ----

std::optional<std::string_view> Http1Head::header(std::string_view name) const {
  // With duplicate fields the first one wins. The returned view points into `headers`, so it must
  // not outlive the head or a change to that vector.
  for (const auto& [n, v] : headers) {
    if (equals_ignoring_case(n, name)) return std::string_view(v);
  }
  return std::nullopt;
}

bool Http1Head::keep_alive() const {
  // "close" is tested first and so wins when a response names both "close" and "keep-alive",
  // whatever the version.
  if (has_connection_option(*this, "close")) return false;
  if (minor_version == 0) return has_connection_option(*this, "keep-alive");
  return true;
}

std::expected<Http1HeadParser::Step, std::string> Http1HeadParser::feed(
    std::span<const std::uint8_t> bytes) {
  Step step;
  // Leaves `consumed` at 0, so body bytes passed in by mistake after completion stay with the
  // caller.
  if (complete_) {
    step.complete = true;
    return step;
  }
  // Only the bytes up to the end of the head are copied; the search for the
  // end goes line by line so that every byte is looked at once.
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = static_cast<char>(bytes[i]);
    ++step.consumed;
    // Empty lines before the status line count too, so that no endless
    // input passes unbounded.
    if (++head_bytes_ > MAX_HEAD_SIZE) return std::unexpected(std::string(HEAD_TOO_LARGE));
    if (c != '\n') {
      pending_.push_back(c);
      continue;
    }
    std::size_t line_end = pending_.size();
    // The comparison with line_start_ keeps an empty line from looking at the byte before it,
    // which would be index -1 at the start of the buffer. Only one CR is dropped, so a second one
    // stays in the line and is refused later.
    if (line_end > line_start_ && pending_[line_end - 1] == '\r') --line_end;
    // A line with content stays in pending_, any CR included, and parsing waits for the whole
    // head. line_start_ then moves past the LF just stored.
    if (line_end != line_start_) {
      pending_.push_back('\n');
      line_start_ = pending_.size();
      continue;
    }
    // line_start_ is still 0 only while no non-empty line has been stored, so this empty line
    // comes before the status line.
    if (line_start_ == 0) {
      // Empty lines before the status line (left over after an earlier
      // response) carry nothing.
      pending_.clear();
      continue;
    }
    pending_.resize(line_start_);  // drop the CR of the empty line
    auto parsed = parse_pending();
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    // The buffer and line_start_ must be reset together, because line_start_ indexes into the
    // buffer and its being 0 marks that no head has begun.
    pending_.clear();
    line_start_ = 0;
    // The loop goes on with the same input, so a 100 head and the final head arriving in one read
    // are both handled in this call, and `consumed` covers both.
    if (head_.status >= 100 && head_.status < 200 && head_.status != 101) {
      head_ = Http1Head();  // interim response: wait for the next head
      // Gives the next head its full size allowance instead of what the interim one left over.
      head_bytes_ = 0;
      continue;
    }
    complete_ = true;
    step.complete = true;
    return step;
  }
  return step;
}

std::expected<void, std::string> Http1HeadParser::parse_pending() {
  // Starts from a fresh head, so no field of an earlier one carries over.
  head_ = Http1Head();
  std::string_view rest = pending_;  // lines joined by "\n", the last one ended too
  bool first = true;
  while (!rest.empty()) {
    // Both this and the next clamp turn a missing LF into "the rest of the buffer", which keeps
    // remove_prefix within bounds.
    const std::size_t lf = std::min(rest.find('\n'), rest.size());
    std::string_view line = rest.substr(0, lf);
    rest.remove_prefix(std::min(lf + 1, rest.size()));
    // feed stores the CR of each line, so it has to come off here before the byte checks, which
    // refuse CR.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first) {
      auto status = parse_status_line(line, head_);
      if (!status) return status;
      first = false;
      continue;
    }
    auto header = parse_header_line(line, head_);
    if (!header) return header;
  }
  return {};
}

// ---- Framing ----

std::expected<BodyPlan, std::string> plan_body(const Http1Head& head, RequestMethod method) {
  BodyPlan plan;
  // After a 101 the connection speaks another protocol, so it counts as not reusable whatever its
  // Connection header says.
  const bool keep_alive = head.keep_alive() && head.status != 101;
  // These cases must come before the framing headers are read: a response to HEAD may announce the
  // Content-Length a GET would have had, yet no body follows.
  if ((head.status >= 100 && head.status < 200) || head.status == 204 || head.status == 304 ||
      method == RequestMethod::Head ||
      (method == RequestMethod::Connect && head.status >= 200 && head.status < 300)) {
    plan.framing = BodyFraming::None;
    plan.reusable = keep_alive;
    return plan;
  }

  bool has_transfer_encoding = false;
  std::size_t codings = 0, chunked_count = 0;
  bool last_is_chunked = false;
  std::optional<std::uint64_t> length;
  bool has_content_length = false, length_valid = true;
  for (const auto& [name, value] : head.headers) {
    if (equals_ignoring_case(name, "transfer-encoding")) {
      has_transfer_encoding = true;
      for_each_list_element(value, [&](std::string_view coding) {
        ++codings;
        // Overwritten for each coding, also across repeated headers, so after the loop it
        // describes the last one. "gzip, chunked" ends true and gives Chunked; "chunked, gzip"
        // ends false and gives CloseDelimited.
        last_is_chunked = equals_ignoring_case(coding, "chunked");
        if (last_is_chunked) ++chunked_count;
      });
    } else if (equals_ignoring_case(name, "content-length")) {
      has_content_length = true;
      // A list of equal values ("42, 42") arises when a proxy joins
      // duplicated headers; it is one length.
      bool any = false;
      for_each_list_element(value, [&](std::string_view element) {
        any = true;
        const auto parsed = parse_length(element);
        // Every element is compared with the first valid one: "42, 42" stays valid, while "42, 43"
        // and "42, x" do not.
        if (!parsed || (length && *length != *parsed)) length_valid = false;
        if (parsed && !length) length = parsed;
      });
      // A header with no elements, such as an empty value or a lone comma, counts as malformed and
      // not as absent.
      if (!any) length_valid = false;
    }
  }

  if (has_transfer_encoding) {
    // An HTTP/1.0 peer cannot use transfer codings, so its framing is
    // faulty; a coding list that is empty or chunks twice cannot be decoded.
    if (head.minor_version == 0 || codings == 0 || chunked_count > 1) {
      return std::unexpected(std::string(UNEXPECTED_TRANSFER_ENCODING));
    }
    if (last_is_chunked) {
      plan.framing = BodyFraming::Chunked;
      // A Content-Length beside it is ignored, but such a message may be an
      // attempt at response splitting: the connection is not reused.
      plan.reusable = keep_alive && !has_content_length;
    } else {
      // `reusable` keeps its default of false, as the end of the connection is what ends such a
      // body.
      plan.framing = BodyFraming::CloseDelimited;
    }
    return plan;
  }
  if (has_content_length) {
    // Reached only without Transfer-Encoding, so a malformed Content-Length beside a transfer
    // coding raises no error.
    if (!length_valid || !length) return std::unexpected(std::string(INVALID_CONTENT_LENGTH));
    plan.framing = BodyFraming::ContentLength;
    plan.content_length = *length;
    plan.reusable = keep_alive;
    return plan;
  }
  // With neither header the body runs until the connection closes, which also leaves the plan not
  // reusable.
  plan.framing = BodyFraming::CloseDelimited;
  return plan;
}

// ---- Body ----

Http1BodyDecoder::Http1BodyDecoder(const BodyPlan& plan) : plan_(plan) {
  // A length of 0 makes done() true at once. For the chunked framing remaining_ is set later, from
  // each size line.
  if (plan_.framing == BodyFraming::ContentLength) remaining_ = plan_.content_length;
}

bool Http1BodyDecoder::done() const {
  // A failed body does not count as done, which also makes connection_reusable() false.
  if (failure_) return false;
  switch (plan_.framing) {
    case BodyFraming::None:
      return true;
    case BodyFraming::ContentLength:
      return remaining_ == 0;
    case BodyFraming::Chunked:
      return state_ == ChunkState::Done;
    case BodyFraming::CloseDelimited:
      return eof_;
  }
  return false;
}

std::uint64_t Http1BodyDecoder::direct_read_limit() const {
  if (failure_) return 0;
  switch (plan_.framing) {
    case BodyFraming::None:
      return 0;
    case BodyFraming::ContentLength:
      return remaining_;
    case BodyFraming::Chunked:
      // Outside chunk data the next bytes are framing and have to go through feed(), so nothing
      // may be received directly.
      return state_ == ChunkState::Data ? remaining_ : 0;
    case BodyFraming::CloseDelimited:
      return eof_ ? 0 : std::numeric_limits<std::uint64_t>::max();
  }
  return 0;
}

std::expected<void, IoFailure> Http1BodyDecoder::fail(IoFailure failure) {
  // The copy is stored before the argument is moved into the result; in the other order later
  // calls would return a moved-from failure.
  failure_ = failure;
  return std::unexpected(std::move(failure));
}

std::expected<void, IoFailure> Http1BodyDecoder::commit_direct(std::size_t count) {
  if (failure_) return std::unexpected(*failure_);
  // More than was allowed is a fault of the engine, not of the peer: the
  // bytes are already in the buffer and would belong to the next response.
  if (count > direct_read_limit()) {
    return fail(IoFailure::fixed(IoKind::InvalidInput, "body bytes beyond the framing"));
  }
  // The check against direct_read_limit() has passed, so `count` is at most remaining_ where it is
  // subtracted below and cannot wrap it.
  delivered_ += count;
  if (plan_.framing == BodyFraming::ContentLength) {
    remaining_ -= count;
  } else if (plan_.framing == BodyFraming::Chunked) {
    remaining_ -= count;
    if (remaining_ == 0) state_ = ChunkState::DataCr;
  }
  return {};
}

std::expected<std::size_t, IoFailure> Http1BodyDecoder::feed(std::span<const std::uint8_t> bytes,
                                                             ByteBuffer& out) {
  if (failure_) return std::unexpected(*failure_);
  switch (plan_.framing) {
    case BodyFraming::None:
      return 0;
    case BodyFraming::ContentLength: {
      // The minimum is taken in 64 bits and then narrowed, which loses nothing as it is at most
      // bytes.size(). With 10 bytes remaining and 15 given, 10 are taken and the other 5 are left
      // to the caller.
      const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, bytes.size()));
      out.append(bytes.first(take));
      remaining_ -= take;
      delivered_ += take;
      return take;
    }
    case BodyFraming::CloseDelimited:
      if (eof_) return 0;
      out.append(bytes);
      delivered_ += bytes.size();
      return bytes.size();
    case BodyFraming::Chunked:
      return feed_chunked(bytes, out);
  }
  return 0;
}

// Runs a state machine whose position lives in members, so a call may stop after any byte and the
// next resumes there. For "5\r\nhello\r\n0\r\n\r\n" the size line sets remaining_ to 5, "hello" is
// appended, the 0 leads to the trailers and the empty line to Done, with 15 bytes consumed. When a
// call fails, body bytes decoded earlier in it are already in `out` and counted.
std::expected<std::size_t, IoFailure> Http1BodyDecoder::feed_chunked(
    std::span<const std::uint8_t> bytes, ByteBuffer& out) {
  std::size_t i = 0;
  auto failed = [&](std::string_view text) -> std::expected<std::size_t, IoFailure> {
    // fail() records the failure for later calls; its error is wrapped again because this function
    // returns a count, not void.
    return std::unexpected(fail(chunk_failure(text)).error());
  };
  while (i < bytes.size() && state_ != ChunkState::Done) {
    const std::uint8_t c = bytes[i];
    switch (state_) {
      case ChunkState::SizeStart: {
        const int digit = hex_digit(c);
        // At least one digit is required, so an empty size line fails here instead of passing as
        // size 0, which would end the body.
        if (digit < 0) return failed("Invalid chunk size line: missing size digit");
        remaining_ = static_cast<std::uint64_t>(digit);
        state_ = ChunkState::Size;
        ++i;
        break;
      }
      case ChunkState::Size: {
        const int digit = hex_digit(c);
        if (digit >= 0) {
          // A shift by four bits would push out the top digit once the value exceeds 2^60 - 1.
          // Sixteen F digits still fit; a seventeenth is refused.
          if (remaining_ > (std::numeric_limits<std::uint64_t>::max() >> 4)) {
            return failed("invalid chunk size: overflow");
          }
          // Each digit adds four low bits: "1A" gives 1, then 16 + 10 = 26.
          remaining_ = (remaining_ << 4) | static_cast<std::uint64_t>(digit);
        } else if (c == ' ' || c == '\t') {
          state_ = ChunkState::SizeBlank;
        } else if (c == ';') {
          state_ = ChunkState::Extension;
        } else if (c == '\r') {
          state_ = ChunkState::SizeLf;
        } else {
          return failed("Invalid chunk size line: Invalid Size");
        }
        ++i;
        break;
      }
      case ChunkState::SizeBlank:
        if (c == ' ' || c == '\t') {
          // more blanks
        } else if (c == ';') {
          state_ = ChunkState::Extension;
        } else if (c == '\r') {
          state_ = ChunkState::SizeLf;
        } else if (hex_digit(c) >= 0) {
          return failed("Invalid chunk size linear white space");
        } else {
          return failed("Invalid chunk size line: Invalid Size");
        }
        ++i;
        break;
      case ChunkState::Extension:
        // Extensions are not understood by this client; they are skipped,
        // within a bound on their total size.
        if (c == '\n') return failed("invalid chunk extension contains newline");
        if (c == '\r') {
          state_ = ChunkState::SizeLf;
        } else if (++extension_bytes_ > MAX_CHUNK_EXTENSIONS) {
          return failed("chunk extensions over limit");
        }
        ++i;
        break;
      case ChunkState::SizeLf:
        if (c != '\n') return failed("Invalid chunk size LF");
        // A chunk of size 0 is the last one and is followed by trailers. Data is therefore entered
        // only with bytes remaining, so each pass through it consumes at least one.
        state_ = remaining_ == 0 ? ChunkState::TrailerStart : ChunkState::Data;
        ++i;
        break;
      case ChunkState::Data: {
        const auto take =
            static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, bytes.size() - i));
        out.append(bytes.subspan(i, take));
        remaining_ -= take;
        delivered_ += take;
        i += take;
        // When the input runs out first, the state stays Data and the next call, or a direct read,
        // continues the same chunk.
        if (remaining_ == 0) state_ = ChunkState::DataCr;
        break;
      }
      case ChunkState::DataCr:
        if (c != '\r') return failed("Invalid chunk body CR");
        state_ = ChunkState::DataLf;
        ++i;
        break;
      case ChunkState::DataLf:
        if (c != '\n') return failed("Invalid chunk body LF");
        state_ = ChunkState::SizeStart;
        ++i;
        break;
      case ChunkState::TrailerStart:
        // A bare LF ends a field line as well as CRLF does.
        if (c == '\r') {
          state_ = ChunkState::EndLf;
        } else if (c == '\n') {
          state_ = ChunkState::Done;
        } else {
          state_ = ChunkState::Trailer;
          // `i` stays where it is, so the Trailer state sees this byte again and counts it towards
          // the limit.
          continue;  // the byte is the first of a trailer line
        }
        ++i;
        break;
      case ChunkState::Trailer:
        // Trailer fields are read and dropped, within a bound.
        if (++trailer_bytes_ > MAX_TRAILERS) return failed("chunk trailers over limit");
        if (c == '\r') {
          state_ = ChunkState::TrailerLf;
        } else if (c == '\n') {
          // Back at the start of a line, where the next byte tells another field from the empty
          // line that ends the body.
          state_ = ChunkState::TrailerStart;
        }
        ++i;
        break;
      case ChunkState::TrailerLf:
        if (c != '\n') return failed("Invalid trailer end LF");
        state_ = ChunkState::TrailerStart;
        ++i;
        break;
      case ChunkState::EndLf:
        if (c != '\n') return failed("Invalid chunk end LF");
        state_ = ChunkState::Done;
        ++i;
        break;
      // The loop condition stops before this state is dispatched; the case only completes the
      // switch.
      case ChunkState::Done:
        break;
    }
  }
  return i;
}

std::expected<void, IoFailure> Http1BodyDecoder::finish_at_eof() {
  if (failure_) return std::unexpected(*failure_);
  switch (plan_.framing) {
    case BodyFraming::None:
      return {};
    case BodyFraming::CloseDelimited:
      // For this framing, only this call completes the body: done() turns true,
      // direct_read_limit() drops to 0 and feed() takes no more bytes.
      eof_ = true;
      return {};
    case BodyFraming::ContentLength:
      // A connection that closes after the last body byte is no error; one that closes earlier
      // leaves the body truncated.
      if (remaining_ == 0) return {};
      return fail(IoFailure::fixed(IoKind::UnexpectedEof, std::string(EOF_BEFORE_LENGTH)));
    case BodyFraming::Chunked:
      switch (state_) {
        case ChunkState::Done:
          return {};
        case ChunkState::Data:
          // The chunk's size announced bytes that never came.
          return fail(IoFailure::fixed(IoKind::UnexpectedEof, std::string(EOF_BEFORE_LENGTH)));
        default:
          // Anywhere in the framing around the data (a size line, the CRLF
          // after a chunk, the trailers, the final CRLF) the framing names
          // one text for an early end.
          return fail(
              IoFailure::fixed(IoKind::UnexpectedEof, "unexpected EOF during chunk size line"));
      }
  }
  return {};
}

}  // namespace quorrel
