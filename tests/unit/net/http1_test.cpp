/*
 * Runs hand-written HTTP/1 responses through the head parser, the framing decision and the body
 * decoder, without a socket. The parser reports how many bytes the head took, plan_body turns the
 * finished head and the request method into a framing, and the decoder takes the bytes after the
 * head. When the connection ends, finish_at_eof decides whether that was a proper end or a
 * failure. One driver below pushes all bytes through feed(), another reads body data straight into
 * the output buffer, and both must give the same bodies. The request heads the client writes are
 * compared at the end.
 */
#include "net/http1.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorrel {
namespace {

using namespace std::literals;

// A view without a copy, so the text has to outlive the span. Zero bytes inside the text are kept,
// because the length comes from the view.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string text_of(const ByteBuffer& buffer) {
  return {reinterpret_cast<const char*>(buffer.data()), buffer.size()};
}

// ---- Heads ----

struct HeadCase {
  // May hold empty lines or interim 1xx heads before the final one.
  std::string_view input;
  int status;              // expected final status, or 0 when a failure is expected
  std::string_view error;  // expected failure text
};

class Http1HeadParse : public ::testing::TestWithParam<HeadCase> {};

// An expected status of 0 selects the failure branch, where the whole text must match and not just
// the fact of failing.
TEST_P(Http1HeadParse, ParsesOrFailsWithTheEngineText) {
  const HeadCase& c = GetParam();
  Http1HeadParser parser;
  const auto step = parser.feed(bytes_of(c.input));
  if (c.status == 0) {
    ASSERT_FALSE(step.has_value()) << c.input;
    EXPECT_EQ(step.error(), c.error);
  } else {
    ASSERT_TRUE(step.has_value()) << c.input << ": " << step.error();
    ASSERT_TRUE(step->complete);
    // The complete input counts as consumed, including skipped empty lines and interim heads,
    // while head() shows only the final one.
    EXPECT_EQ(step->consumed, c.input.size());
    EXPECT_EQ(parser.head().status, c.status);
  }
}

// Only HTTP/1.0 and HTTP/1.1 pass, in upper case and with a single minor digit: "HTTP/1.10" fails
// although it starts like a good version.
constexpr std::string_view VERSION = "invalid HTTP version parsed";
// Exactly three digits after one space, and not below 100, so "099" fails. Control bytes in the
// reason also end up here, though tabs and non-ASCII bytes are accepted.
constexpr std::string_view STATUS = "invalid HTTP status-code parsed";
// Covers a missing colon, an empty name, a space before the colon, folded lines and control bytes
// in a value.
constexpr std::string_view HEADER = "invalid HTTP header parsed";
constexpr std::string_view TOO_LARGE = "message head is too large";

// Bare LF line ends, a missing reason and empty header values are accepted. The last row shows
// that a bad line in an interim head fails even though that head would be skipped. The row with a
// zero byte needs its sv suffix, since a plain literal would end at the zero. It is also split in
// two, because "\x00c" would be read as one hex escape.
INSTANTIATE_TEST_SUITE_P(
    Http1, Http1HeadParse,
    ::testing::Values(
        HeadCase{"HTTP/1.1 200 OK\r\n\r\n", 200, ""}, HeadCase{"HTTP/1.1 200\r\n\r\n", 200, ""},
        HeadCase{"HTTP/1.1 404 \r\n\r\n", 404, ""},
        HeadCase{"HTTP/1.1 599 Any\treason \xE2\x9C\x93\r\nA: b\r\n\r\n", 599, ""},
        HeadCase{"HTTP/1.0 200 OK\n\n", 200, ""},
        HeadCase{"\r\n\nHTTP/1.1 204 No Content\r\n\r\n", 204, ""},
        HeadCase{"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n"
                 "HTTP/1.1 302 Found\r\nLocation: /x\r\n\r\n",
                 302, ""},
        HeadCase{"HTTP/1.1 200 OK\r\nEmpty:\r\nBlank:   \r\n\r\n", 200, ""},
        // version
        HeadCase{"HTTP/2.0 200 OK\r\n\r\n", 0, VERSION},
        HeadCase{"HTTX/1.1 200 OK\r\n\r\n", 0, VERSION},
        HeadCase{"HTTP/1.2 200 OK\r\n\r\n", 0, VERSION},
        HeadCase{"HTTP/1.10 200 OK\r\n\r\n", 0, VERSION},
        HeadCase{"http/1.1 200 OK\r\n\r\n", 0, VERSION}, HeadCase{"ICY 200 OK\r\n\r\n", 0, VERSION},
        // status
        HeadCase{"HTTP/1.1 20 OK\r\n\r\n", 0, STATUS},
        HeadCase{"HTTP/1.1 2000 OK\r\n\r\n", 0, STATUS},
        HeadCase{"HTTP/1.1 abc OK\r\n\r\n", 0, STATUS},
        HeadCase{"HTTP/1.1 099 OK\r\n\r\n", 0, STATUS},
        HeadCase{"HTTP/1.1  200 OK\r\n\r\n", 0, STATUS},
        HeadCase{"HTTP/1.1 200 O\x01K\r\n\r\n", 0, STATUS},
        HeadCase{"HTTP/1.1 200 O\rK\r\n\r\n", 0, STATUS},
        // header lines
        HeadCase{"HTTP/1.1 200 OK\r\nNoColon\r\n\r\n", 0, HEADER},
        HeadCase{"HTTP/1.1 200 OK\r\nName : v\r\n\r\n", 0, HEADER},
        HeadCase{"HTTP/1.1 200 OK\r\nA: b\r\n folded\r\n\r\n", 0, HEADER},
        HeadCase{"HTTP/1.1 200 OK\r\n: v\r\n\r\n", 0, HEADER},
        HeadCase{"HTTP/1.1 200 OK\r\nA(b): v\r\n\r\n", 0, HEADER},
        HeadCase{"HTTP/1.1 200 OK\r\nA: b\x00"
                 "c\r\n\r\n"sv,
                 0, HEADER},
        HeadCase{"HTTP/1.1 200 OK\r\nA: b\rc\r\n\r\n", 0, HEADER},
        HeadCase{"HTTP/1.1 100 Continue\r\nBad\r\n\r\nHTTP/1.1 200 OK\r\n\r\n", 0, HEADER}));

// Names keep the case they arrived in and repeated headers stay separate entries. Lookup ignores
// case, returns the first match, and gives the value without the blanks around it.
TEST(Http1HeadParser, KeepsHeadersAsReceivedAndLeavesTheBody) {
  const std::string_view message =
      "HTTP/1.1 200 OK\r\nContent-Type:  text/plain \r\nX-Dup: one\r\nx-dup: two\r\n\r\nBODY";
  Http1HeadParser parser;
  const auto step = parser.feed(bytes_of(message));
  ASSERT_TRUE(step && step->complete);
  // The consumed count must stop right behind the empty line, or the start of the body would be
  // lost to the decoder.
  EXPECT_EQ(message.substr(step->consumed), "BODY");
  const auto& head = parser.head();
  EXPECT_EQ(head.minor_version, 1);
  EXPECT_EQ(head.reason, "OK");
  ASSERT_EQ(head.headers.size(), 3u);
  EXPECT_EQ(head.headers[2].first, "x-dup");
  EXPECT_EQ(head.header("CONTENT-TYPE"), "text/plain");
  EXPECT_EQ(head.header("x-DUP"), "one");
  EXPECT_FALSE(head.header("missing").has_value());
  // Once complete, the parser takes nothing more.
  const auto again = parser.feed(bytes_of("more"));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->consumed, 0u);
}

// Each part uses a new parser, because a failed or half-fed one would carry its state into the
// next check.
TEST(Http1HeadParser, BoundsTheHeadSize) {
  // A head that never ends fails as soon as it passes the limit, before its
  // end has arrived.
  Http1HeadParser endless;
  // Stops inside a header value, so the filler only makes that one line longer.
  const std::string start = "HTTP/1.1 200 OK\r\nX: ";
  ASSERT_TRUE(endless.feed(bytes_of(start)));
  const std::string filler(64 * 1024, 'a');
  // A default-constructed expected holds a value, which lets the loop condition be true on its
  // first round.
  std::expected<Http1HeadParser::Step, std::string> step;
  // Ten rounds feed at most 640 KiB and the loop leaves at the first failure. The limit therefore
  // has to stay below that amount for this check to hold.
  for (int i = 0; i < 10 && step; ++i) step = endless.feed(bytes_of(filler));
  ASSERT_FALSE(step.has_value());
  EXPECT_EQ(step.error(), TOO_LARGE);

  // So do empty lines without end, and too many header lines.
  Http1HeadParser blank;
  // Two bytes past the limit. Empty lines before the status line are skipped, but they still count
  // towards the size.
  const std::string blanks(Http1HeadParser::MAX_HEAD_SIZE + 2, '\n');
  EXPECT_EQ(blank.feed(bytes_of(blanks)).error(), TOO_LARGE);

  std::string many = "HTTP/1.1 200 OK\r\n";
  // The <= makes MAX_HEADERS + 1 lines, one more than allowed.
  for (std::size_t i = 0; i <= Http1HeadParser::MAX_HEADERS; ++i) many += "A: b\r\n";
  many += "\r\n";
  Http1HeadParser counted;
  EXPECT_EQ(counted.feed(bytes_of(many)).error(), TOO_LARGE);

  // A head just within both limits is fine.
  std::string big = "HTTP/1.1 200 OK\r\n";
  // Adds MAX_HEADERS - 1 lines, so that the long line below is the last one permitted.
  for (std::size_t i = 0; i + 1 < Http1HeadParser::MAX_HEADERS; ++i) big += "A: b\r\n";
  // The 9 is "Big: " (5 bytes) plus the closing "\r\n\r\n" (4 bytes). The filler takes up what
  // remains, and the head lands exactly on the size limit.
  big += "Big: " + std::string(Http1HeadParser::MAX_HEAD_SIZE - big.size() - 9, 'x') + "\r\n\r\n";
  ASSERT_EQ(big.size(), Http1HeadParser::MAX_HEAD_SIZE);
  Http1HeadParser fits;
  const auto ok = fits.feed(bytes_of(big));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_TRUE(ok->complete);
}

// ---- Framing ----

Http1Head head_of(std::string_view text) {
  Http1HeadParser parser;
  const auto step = parser.feed(bytes_of(text));
  // EXPECT instead of ASSERT, because ASSERT returns without a value and cannot be used in a
  // function that returns one.
  EXPECT_TRUE(step && step->complete) << text;
  return parser.take_head();
}

// In rows with an error the framing, length and reusable columns are mere fillers, which the test
// does not compare.
struct FramingCase {
  std::string_view head;
  RequestMethod method;
  BodyFraming framing;
  std::uint64_t length;
  bool reusable;
  std::string_view error;  // non-empty: plan_body fails with it
};

class Http1Framing : public ::testing::TestWithParam<FramingCase> {};

TEST_P(Http1Framing, FollowsTheHeaders) {
  const FramingCase& c = GetParam();
  const auto plan = plan_body(head_of(c.head), c.method);
  if (!c.error.empty()) {
    ASSERT_FALSE(plan.has_value()) << c.head;
    EXPECT_EQ(plan.error(), c.error);
    // A failed plan has no value, so the checks below must not be reached.
    return;
  }
  ASSERT_TRUE(plan.has_value()) << c.head << ": " << plan.error();
  EXPECT_EQ(plan->framing, c.framing) << c.head;
  EXPECT_EQ(plan->content_length, c.length) << c.head;
  EXPECT_EQ(plan->reusable, c.reusable) << c.head;
}

constexpr auto GET = RequestMethod::Get;
// 204, 304 and answers to HEAD have no body whatever Content-Length says. An accepted CONNECT has
// none either, but a 407 to CONNECT is framed like an ordinary response. A 101 also has none, yet
// its connection cannot be reused.
constexpr auto NONE = BodyFraming::None;
constexpr auto LENGTH = BodyFraming::ContentLength;
// Applies when chunked is the last coding, in any case and across several header lines. A
// Content-Length beside it is ignored for the framing but costs the connection its reuse.
constexpr auto CHUNKED = BodyFraming::Chunked;
// The end of the connection marks the end of the body, so these rows are not reusable. This is
// also the framing when a transfer coding other than chunked comes last.
constexpr auto CLOSE = BodyFraming::CloseDelimited;
// Repeated lengths are fine while they agree ("10, 10"), and fail when they differ. Only digits
// count, so a sign, "0x10", an inner space or an empty value fails. 18446744073709551615 still
// fits in 64 bits, and one more overflows.
constexpr std::string_view BAD_LENGTH = "invalid content-length parsed";
// Chunked given twice, a list without any coding, and a transfer coding in an HTTP/1.0 response.
constexpr std::string_view BAD_CODING = "unexpected transfer-encoding parsed";

// The last rows vary only what decides reuse: HTTP/1.1 keeps the connection unless told to close,
// HTTP/1.0 closes it unless told to keep it. The Connection value is compared by whole list items,
// ignoring case, so "closed" does not mean "close".
INSTANTIATE_TEST_SUITE_P(
    Http1, Http1Framing,
    ::testing::Values(
        // no body
        FramingCase{"HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n", GET, NONE, 0, true, ""},
        FramingCase{"HTTP/1.1 304 Not Modified\r\n\r\n", GET, NONE, 0, true, ""},
        FramingCase{"HTTP/1.1 101 Switching Protocols\r\n\r\n", GET, NONE, 0, false, ""},
        FramingCase{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", RequestMethod::Head, NONE, 0,
                    true, ""},
        FramingCase{"HTTP/1.1 200 Connection established\r\n\r\n", RequestMethod::Connect, NONE, 0,
                    true, ""},
        FramingCase{"HTTP/1.1 407 Proxy Auth\r\nContent-Length: 3\r\n\r\n", RequestMethod::Connect,
                    LENGTH, 3, true, ""},
        // Content-Length
        FramingCase{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", GET, LENGTH, 10, true, ""},
        FramingCase{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", GET, LENGTH, 0, true, ""},
        FramingCase{"HTTP/1.1 200 OK\r\ncontent-length: 10, 10\r\nContent-Length: 10\r\n\r\n", GET,
                    LENGTH, 10, true, ""},
        FramingCase{"HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551615\r\n\r\n", GET, LENGTH,
                    18446744073709551615u, true, ""},
        FramingCase{"HTTP/1.1 200 OK\r\nContent-Length: 10, 11\r\n\r\n", GET, NONE, 0, false,
                    BAD_LENGTH},
        FramingCase{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\nContent-Length: 11\r\n\r\n", GET,
                    NONE, 0, false, BAD_LENGTH},
        FramingCase{"HTTP/1.1 200 OK\r\nContent-Length: +10\r\n\r\n", GET, NONE, 0, false,
                    BAD_LENGTH},
        FramingCase{"HTTP/1.1 200 OK\r\nContent-Length: 0x10\r\n\r\n", GET, NONE, 0, false,
                    BAD_LENGTH},
        FramingCase{"HTTP/1.1 200 OK\r\nContent-Length:\r\n\r\n", GET, NONE, 0, false, BAD_LENGTH},
        FramingCase{"HTTP/1.1 200 OK\r\nContent-Length: 1 0\r\n\r\n", GET, NONE, 0, false,
                    BAD_LENGTH},
        FramingCase{"HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551616\r\n\r\n", GET, NONE, 0,
                    false, BAD_LENGTH},
        // Transfer-Encoding
        FramingCase{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", GET, CHUNKED, 0, true,
                    ""},
        FramingCase{
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: CHUNKED\r\n\r\n", GET,
            CHUNKED, 0, true, ""},
        FramingCase{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 7\r\n\r\n",
                    GET, CHUNKED, 0, false, ""},
        FramingCase{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\n\r\n", GET, CLOSE, 0,
                    false, ""},
        FramingCase{"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nContent-Length: 7\r\n\r\n", GET,
                    CLOSE, 0, false, ""},
        FramingCase{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, chunked\r\n\r\n", GET, NONE, 0,
                    false, BAD_CODING},
        FramingCase{"HTTP/1.1 200 OK\r\nTransfer-Encoding: ,\r\n\r\n", GET, NONE, 0, false,
                    BAD_CODING},
        FramingCase{"HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", GET, NONE, 0, false,
                    BAD_CODING},
        // neither: until the connection closes
        FramingCase{"HTTP/1.1 200 OK\r\n\r\n", GET, CLOSE, 0, false, ""},
        // keep-alive decision
        FramingCase{"HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\n", GET, LENGTH, 1, false, ""},
        FramingCase{"HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 1\r\n\r\n", GET,
                    LENGTH, 1, true, ""},
        FramingCase{"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 1\r\n\r\n", GET,
                    LENGTH, 1, false, ""},
        FramingCase{"HTTP/1.1 200 OK\r\nConnection: upgrade, CLOSE\r\nContent-Length: 1\r\n\r\n",
                    GET, LENGTH, 1, false, ""},
        FramingCase{"HTTP/1.1 200 OK\r\nConnection: closed\r\nContent-Length: 1\r\n\r\n", GET,
                    LENGTH, 1, true, ""}));

// ---- Bodies ----

// What one response on a connection came to: the head's status, the body,
// the bytes left for the connection's next use, and the failure, if any.
struct Outcome {
  // Stays 0 when the head failed or never became complete.
  int status = 0;
  std::string body;
  std::string leftover;
  std::string failure;  // a head text, or "<kind>:<message>" of an IoFailure
  // Also false when run() stops at a failure from feed(), since it returns before asking the
  // decoder.
  bool reusable = false;

  // Lets the split test compare all fields at once, including the failure text and the leftover
  // bytes.
  bool operator==(const Outcome&) const = default;
};

// GoogleTest uses this operator to print an Outcome when a comparison fails.
std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  return os << "{status " << o.status << ", body \"" << o.body << "\", leftover \"" << o.leftover
            << "\", failure \"" << o.failure << "\", reusable " << o.reusable << "}";
}

// A failure made of a kind alone gets its own prefix, so it can never equal an expectation built
// by io(), which has a message.
std::string describe(const IoFailure& failure) {
  if (failure.form() == IoFailure::Form::KindOnly) {
    return "kind-only:" + std::to_string(static_cast<int>(failure.kind()));
  }
  return std::to_string(static_cast<int>(failure.kind())) + ":" + failure.message();
}

// Feeds a whole connection's bytes in the given pieces, then ends it.
Outcome run(const std::vector<std::string_view>& pieces) {
  Outcome out;
  Http1HeadParser parser;
  // Empty until the head is complete, and so also the mark that tells whether a piece belongs to
  // the head or to the body.
  std::optional<Http1BodyDecoder> decoder;
  ByteBuffer body;
  for (std::string_view piece : pieces) {
    if (!decoder) {
      const auto step = parser.feed(bytes_of(piece));
      if (!step) {
        out.failure = step.error();
        return out;
      }
      if (!step->complete) continue;
      // The piece that ends the head may already hold body bytes. They fall through to the decoder
      // below, as an empty piece if there are none.
      piece.remove_prefix(step->consumed);
      out.status = parser.head().status;
      const auto plan = plan_body(parser.head());
      if (!plan) {
        out.failure = plan.error();
        return out;
      }
      decoder.emplace(*plan);
    }
    // After the body's end, further pieces belong to the next use of the connection and must not
    // reach the decoder.
    if (decoder->done()) {
      out.leftover += piece;
      continue;
    }
    const auto used = decoder->feed(bytes_of(piece), body);
    if (!used) {
      out.failure = describe(used.error());
      // What was decoded before the failure is kept, so the split test also checks that partial
      // bodies agree.
      out.body = text_of(body);
      return out;
    }
    // The body can end inside a piece: with a length of 5 and "helloHTTP/1.1" the decoder uses 5
    // bytes and "HTTP/1.1" is left over.
    out.leftover += piece.substr(*used);
  }
  // If the pieces run out before the head is complete there is no decoder, and the outcome has
  // neither a status nor a failure.
  if (decoder) {
    // The end is fine for a finished or close-delimited body and a failure for one still waiting
    // for bytes. Reuse is asked only afterwards, when that is settled.
    const auto end = decoder->finish_at_eof();
    if (!end) out.failure = describe(end.error());
    out.reusable = decoder->connection_reusable();
    EXPECT_EQ(decoder->body_size(), body.size());
  }
  out.body = text_of(body);
  return out;
}

// Builds the same "<kind>:<message>" form as describe(), which is what makes the two comparable.
std::string io(IoKind kind, std::string_view message) {
  return std::to_string(static_cast<int>(kind)) + ":" + std::string(message);
}

const std::string_view CHUNKED_HEAD = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

struct ChunkCase {
  std::string_view body;  // after a chunked head; the connection ends after it
  std::string_view text;
  IoKind kind;
};

class Http1Chunked : public ::testing::TestWithParam<ChunkCase> {};

// Broken framing fails inside feed(), while the rows that merely stop short fail in
// finish_at_eof(). run() reports both in the same field.
TEST_P(Http1Chunked, FailsWithItsFramingText) {
  const ChunkCase& c = GetParam();
  const std::string message = std::string(CHUNKED_HEAD) + std::string(c.body);
  EXPECT_EQ(run({message}).failure, io(c.kind, c.text)) << c.body;
}

// Malformed framing is InvalidData and a body cut short is UnexpectedEof. Plain EOF is a macro of
// the C library, hence the longer name.
constexpr auto BAD = IoKind::InvalidData;
constexpr auto EOF_KIND = IoKind::UnexpectedEof;

// The overflowing size is a 1 with sixteen zeros in hex, which is 2^64 and one more than 64 bits
// hold. After a blank behind the size, another hex digit ("5 5", "5\t a") gives the white space
// text, and other characters such as the x in "5 x" give Invalid Size. Unlike heads, chunk size
// lines do not accept a bare LF.
INSTANTIATE_TEST_SUITE_P(
    Http1, Http1Chunked,
    ::testing::Values(
        ChunkCase{"x\r\n", "Invalid chunk size line: missing size digit", BAD},
        ChunkCase{"\r\n", "Invalid chunk size line: missing size digit", BAD},
        ChunkCase{" 5\r\n", "Invalid chunk size line: missing size digit", BAD},
        ChunkCase{"3\r\nabc\r\n;x\r\n", "Invalid chunk size line: missing size digit", BAD},
        ChunkCase{"10000000000000000\r\n", "invalid chunk size: overflow", BAD},
        ChunkCase{"", "unexpected EOF during chunk size line", EOF_KIND},
        ChunkCase{"5", "unexpected EOF during chunk size line", EOF_KIND},
        ChunkCase{"5 ;a=b", "unexpected EOF during chunk size line", EOF_KIND},
        ChunkCase{"5\r", "unexpected EOF during chunk size line", EOF_KIND},
        // An end inside chunk data falls short of the chunk's
        // length; anywhere else in the framing it is the size
        // line's text.
        ChunkCase{"5\r\nhel", "end of file before message length reached", EOF_KIND},
        ChunkCase{"5\r\nhello", "unexpected EOF during chunk size line", EOF_KIND},
        ChunkCase{"5\r\nhello\r", "unexpected EOF during chunk size line", EOF_KIND},
        ChunkCase{"0\r\n", "unexpected EOF during chunk size line", EOF_KIND},
        ChunkCase{"0\r\nTrailer: x", "unexpected EOF during chunk size line", EOF_KIND},
        ChunkCase{"0\r\nTrailer: x\r", "unexpected EOF during chunk size line", EOF_KIND},
        ChunkCase{"0\r\n\r", "unexpected EOF during chunk size line", EOF_KIND},
        ChunkCase{"5x\r\n", "Invalid chunk size line: Invalid Size", BAD},
        ChunkCase{"5\n", "Invalid chunk size line: Invalid Size", BAD},
        ChunkCase{"5 x\r\n", "Invalid chunk size line: Invalid Size", BAD},
        ChunkCase{"5 5\r\n", "Invalid chunk size linear white space", BAD},
        ChunkCase{"5\t a\r\n", "Invalid chunk size linear white space", BAD},
        ChunkCase{"5;a\nb\r\n", "invalid chunk extension contains newline", BAD},
        ChunkCase{"5\rx", "Invalid chunk size LF", BAD},
        ChunkCase{"5;a\r\r\n", "Invalid chunk size LF", BAD},
        ChunkCase{"5\r\nhelloX", "Invalid chunk body CR", BAD},
        ChunkCase{"5\r\nhello\n", "Invalid chunk body CR", BAD},
        ChunkCase{"5\r\nhello\rX", "Invalid chunk body LF", BAD},
        ChunkCase{"0\r\n\rX", "Invalid chunk end LF", BAD},
        ChunkCase{"0\r\nA: b\rX", "Invalid trailer end LF", BAD},
        ChunkCase{"0\r\nA: b\r\nC: d\r\r", "Invalid trailer end LF", BAD}));

TEST(Http1Chunked, ValidBodyLeavesNoFailure) {
  // The trailing 8 would pass for a chunk size digit, so finding it in the leftover shows that the
  // decoder stops at the body's end.
  const std::string message = std::string(CHUNKED_HEAD) + "5\r\nhello\r\n0\r\n\r\n8";
  const Outcome out = run({message});
  EXPECT_EQ(out.failure, "");
  EXPECT_EQ(out.body, "hello");
  EXPECT_EQ(out.leftover, "8");
  EXPECT_TRUE(out.reusable);
}

TEST(Http1Chunked, ExtensionsAreBoundedAcrossTheBody) {
  // Half the limit for one chunk, so neither size line below is too long by itself. Only the sum
  // over both chunks comes near the limit.
  const std::string ext(Http1BodyDecoder::MAX_CHUNK_EXTENSIONS / 2, 'e');
  // The second extension is two bytes shorter, which keeps the total just under the limit.
  const std::string within =
      std::string(CHUNKED_HEAD) + "1;" + ext + "\r\na\r\n1;" + ext.substr(2) + "\r\nb\r\n0\r\n\r\n";
  EXPECT_EQ(run({within}).body, "ab");
  // Here the second extension is two bytes longer and the total passes the limit. The message ends
  // with that size line, so the failure has to come from the line itself and not from missing
  // chunk data.
  const std::string over = std::string(CHUNKED_HEAD) + "1;" + ext + "\r\na\r\n1;" + ext + "ee\r\n";
  EXPECT_EQ(run({over}).failure, io(BAD, "chunk extensions over limit"));
}

// Ten of the hundred promised bytes arrive. They stay in the body, but the short end is a failure
// and rules out reuse.
TEST(Http1Body, ContentLengthEndingEarlyFails) {
  const Outcome out = run({"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789"});
  EXPECT_EQ(out.failure, io(EOF_KIND, "end of file before message length reached"));
  EXPECT_EQ(out.body, "0123456789");
  EXPECT_FALSE(out.reusable);
}

TEST(Http1Body, ContentLengthStopsAtTheLength) {
  const Outcome out = run({"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloHTTP/1.1"});
  EXPECT_EQ(out, (Outcome{200, "hello", "HTTP/1.1", "", true}));
}

// Without a length the decoder accepts whatever it is fed and is never done by itself. Only
// finish_at_eof() completes it.
TEST(Http1Body, CloseDelimitedBodyEndsWithTheConnection) {
  Http1BodyDecoder decoder(*plan_body(head_of("HTTP/1.1 200 OK\r\n\r\n")));
  ByteBuffer body;
  ASSERT_EQ(decoder.feed(bytes_of("part one, "), body), 10u);
  EXPECT_FALSE(decoder.done());
  ASSERT_EQ(decoder.feed(bytes_of("part two"), body), 8u);
  ASSERT_TRUE(decoder.finish_at_eof());
  EXPECT_TRUE(decoder.done());
  EXPECT_FALSE(decoder.connection_reusable());
  EXPECT_EQ(text_of(body), "part one, part two");
}

// Neither feed() nor finish_at_eof() is needed here. A direct read limit of 0 keeps a caller from
// reading bytes that belong to the next response.
TEST(Http1Body, NoBodyIsDoneAtOnce) {
  Http1BodyDecoder decoder(*plan_body(head_of("HTTP/1.1 304 Not Modified\r\n\r\n")));
  EXPECT_TRUE(decoder.done());
  EXPECT_TRUE(decoder.connection_reusable());
  EXPECT_EQ(decoder.direct_read_limit(), 0u);
}

// Every response, cut at every point into two pieces and also fed byte by
// byte, decodes exactly as when it arrives in one piece.
TEST(Http1Splits, EverySplitAgreesWithOnePiece) {
  // The list mixes bodies that succeed with ones that break in a size line, after chunk data, in a
  // trailer, at an early end and in the head. Failures must agree across splits just as good
  // bodies do.
  const std::vector<std::string> messages = {
      "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\nhello world!NEXT",
      std::string(CHUNKED_HEAD) +
          "5;ext=1\r\nhello\r\n1a \t\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\nT: x\r\n\r\nNEXT",
      std::string(CHUNKED_HEAD) + "A\r\n0123456789\r\n0\r\n\r\n",
      "HTTP/1.0 200 OK\nServer: old\n\nuntil the end",
      std::string(CHUNKED_HEAD) + "5\r\nhelloXY",
      std::string(CHUNKED_HEAD) + "4\r\nabcd\r\n5 5\r\n",
      std::string(CHUNKED_HEAD) + "4\r\nabcd\r\n0\r\nT: x\rZ",
      "HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\nshort",
      "HTTP/1.1 200 OK\r\nX: a\r\n bad\r\n\r\n",
  };
  for (const std::string& message : messages) {
    const Outcome whole = run({message});
    // Both ends are included, so an empty first piece and an empty last piece are tried as well
    // and must change nothing.
    for (std::size_t cut = 0; cut <= message.size(); ++cut) {
      const std::string_view m = message;
      EXPECT_EQ(run({m.substr(0, cut), m.substr(cut)}), whole)
          << "cut at " << cut << " of " << message;
    }
    std::vector<std::string_view> single_bytes;
    for (std::size_t i = 0; i < message.size(); ++i) {
      // The view is made before substr. Calling substr on the std::string would give a temporary
      // and leave the stored view dangling.
      single_bytes.push_back(std::string_view(message).substr(i, 1));
    }
    EXPECT_EQ(run(single_bytes), whole) << message;
  }
}

// The engine's fast path: body bytes are received straight into the output
// buffer and the decoder only counts them; only framing bytes and the bytes
// that arrived with the head go through feed().
struct FakeSocket {
  std::string data;
  std::size_t at = 0;
  std::size_t read(std::span<std::uint8_t> into) {
    // At most 1000 bytes per read, even when more room is offered, so large bodies take many
    // rounds. A result of 0 means the data is used up, like a closed connection.
    const std::size_t n = std::min({into.size(), data.size() - at, std::size_t{1000}});
    std::copy_n(data.data() + at, n, into.data());
    at += n;
    return n;
  }
};

// The tail must equal the first body bytes in `wire`. The socket starts behind them, so a
// different tail would replace those bytes unnoticed until the final comparison.
std::string receive_body(std::string wire, std::string_view first_read_tail) {
  Http1HeadParser parser;
  // The 4 keeps the empty line that ends the head.
  const std::string head_and_tail =
      wire.substr(0, wire.find("\r\n\r\n") + 4) + std::string(first_read_tail);
  const auto step = parser.feed(bytes_of(head_and_tail));
  EXPECT_TRUE(step && step->complete);
  const auto plan = plan_body(parser.head());
  EXPECT_TRUE(plan);
  Http1BodyDecoder decoder(*plan);
  ByteBuffer body;
  if (plan->framing == BodyFraming::ContentLength) body.reserve(plan->content_length);
  // The tail goes through feed() before any direct read, because its bytes come first in the body.
  // For a chunked body it also tells the decoder the chunk's size.
  EXPECT_TRUE(decoder.feed(bytes_of(head_and_tail).subspan(step->consumed), body));
  FakeSocket socket{wire, head_and_tail.size()};
  // Smaller than the 8 bytes of "\r\n1b58\r\n" between two full chunks, so that framing is spread
  // over two reads.
  std::uint8_t scratch[7];
  while (!decoder.done()) {
    // Above 0, the next bytes on the wire are body data and up to `limit` of them may bypass
    // feed(). At 0, framing comes next and has to go through feed().
    if (const std::uint64_t limit = decoder.direct_read_limit(); limit > 0) {
      const auto room =
          body.prepare(static_cast<std::size_t>(std::min<std::uint64_t>(limit, 4096)));
      // Cut to the limit again in case the room is larger than asked for. Reading past it would
      // put framing bytes into the body.
      const std::size_t n = socket.read(room.first(std::min<std::size_t>(room.size(), limit)));
      // Without this exit a body that ends early would loop forever. Leaving makes the done()
      // check below report it.
      if (n == 0) break;
      // The buffer and the decoder count separately, and both have to advance by the same n. The
      // size comparison at the end checks that they did.
      body.commit(n);
      EXPECT_TRUE(decoder.commit_direct(n));
    } else {
      const std::size_t n = socket.read(scratch);
      if (n == 0) break;
      const auto used = decoder.feed(std::span<const std::uint8_t>(scratch, n), body);
      EXPECT_TRUE(used);
      // No bytes follow the response on this wire, so the decoder must use up all it is given.
      EXPECT_EQ(*used, n);
    }
  }
  EXPECT_TRUE(decoder.done());
  EXPECT_EQ(decoder.body_size(), body.size());
  return text_of(body);
}

TEST(Http1Body, DirectReceptionCountsWithoutCopying) {
  std::string payload;
  // A repeating alphabet, so that a lost, doubled or misplaced byte shows up in the comparison.
  for (int i = 0; i < 30000; ++i) payload += static_cast<char>('a' + i % 26);

  const std::string with_length =
      "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(payload.size()) + "\r\n\r\n" + payload;
  EXPECT_EQ(receive_body(with_length, payload.substr(0, 123)), payload);

  std::string chunked = std::string(CHUNKED_HEAD);
  // Cuts 30000 bytes into four chunks of 7000 (1b58 in hex) and a last one of 2000 (7d0).
  for (std::size_t at = 0; at < payload.size(); at += 7000) {
    const std::string piece = payload.substr(at, 7000);
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    chunked += size + piece + "\r\n";
  }
  chunked += "0\r\n\r\n";
  // The first read ends inside the first chunk: its size line and "abc", the first three payload
  // bytes. The direct read limit then starts at 6997.
  EXPECT_EQ(receive_body(chunked, "1b58\r\nabc"), payload);
}

// A count of 4 against a remaining length of 3 is turned down as a whole, and the body is not
// taken as finished.
TEST(Http1Body, CommitBeyondTheFramingIsRefused) {
  Http1BodyDecoder decoder(*plan_body(head_of("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n")));
  EXPECT_EQ(decoder.direct_read_limit(), 3u);
  EXPECT_FALSE(decoder.commit_direct(4));
  EXPECT_FALSE(decoder.done());
}

}  // namespace
}  // namespace quorrel

namespace quorrel {
namespace {

// The request heads as they go on the wire, byte for byte: header names in
// the case servers and proxies have always seen, optional fields in order.
TEST(Http1RequestHeads, GetAndConnect) {
  // Fields without a value leave no line behind, not even an empty one. The target and the Host
  // value are written as given.
  EXPECT_EQ(http1_get_head({"/a?b", "h.test:8443", std::nullopt, std::nullopt, std::nullopt}),
            "GET /a?b HTTP/1.1\r\nHost: h.test:8443\r\naccept: */*\r\n"
            "user-agent: quorrelclient-bootstrap\r\n\r\n");
  // A target in absolute form goes out unchanged, while Host holds only the host. The two
  // credentials differ so that swapping them would show.
  EXPECT_EQ(http1_get_head({"http://h.test/x", "h.test", "Basic cA==", "Basic dQ==",
                            "https://r.test/"}),
            "GET http://h.test/x HTTP/1.1\r\nHost: h.test\r\naccept: */*\r\n"
            "user-agent: quorrelclient-bootstrap\r\nproxy-authorization: Basic cA==\r\n"
            "authorization: Basic dQ==\r\nreferer: https://r.test/\r\n\r\n");
  // Host repeats the CONNECT target with its port, and there is no accept line. The user agent's
  // name is capitalised here, unlike in the GET head.
  EXPECT_EQ(http1_connect_head("h.test:443", std::nullopt),
            "CONNECT h.test:443 HTTP/1.1\r\nHost: h.test:443\r\n"
            "User-Agent: quorrelclient-bootstrap\r\n\r\n");
  // An IPv6 address keeps its brackets in both places, since the port could not be told apart
  // without them.
  EXPECT_EQ(http1_connect_head("[::1]:443", "Basic cA=="),
            "CONNECT [::1]:443 HTTP/1.1\r\nHost: [::1]:443\r\n"
            "User-Agent: quorrelclient-bootstrap\r\nProxy-Authorization: Basic cA==\r\n\r\n");
}

}  // namespace
}  // namespace quorrel
