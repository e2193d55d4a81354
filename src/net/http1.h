#pragma once
// HTTP/1.1 for the client: the heads of its requests (GET, and CONNECT to
// a proxy), and response parsing: an incremental response-head
// parser and a body decoder for the three framings (Content-Length, chunked,
// close-delimited). Both are pure: no I/O, no global state, memory bounded
// for any input; bytes may arrive in any split.
//
// Hot path for a large body: the engine asks the decoder how many body
// bytes may go straight into the output (direct_read_limit()), receives that
// many from the socket into ByteBuffer::prepare(), commits them to the
// buffer and tells the decoder with commit_direct(); the decoder only
// counts. Bytes that were received elsewhere (the rest of the read that
// completed the head, chunk framing) go through feed(), which appends the
// body bytes among them to the output: each body byte is copied at most once.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors/io_failure.h"
#include "memory/byte_buffer.h"

namespace quorrel {

// What a GET request's head carries besides the product's fixed fields.
struct Http1GetRequest {
  // The origin form ("/path?query"), or the whole URL through a proxy.
  std::string_view target;
  std::string_view host;
  std::optional<std::string_view> proxy_authorization;
  std::optional<std::string_view> authorization;
  std::optional<std::string_view> referer;
};

// The head of a GET request, ending in its empty line: the request line,
// Host, accept, user-agent, then proxy-authorization, authorization and
// referer when given.
std::string http1_get_head(const Http1GetRequest& request);

// The head of a CONNECT request for a tunnel to `authority` (host:port),
// with Proxy-Authorization when given.
std::string http1_connect_head(std::string_view authority,
                               std::optional<std::string_view> proxy_authorization);

// A final response head. Owned by the caller once taken from the parser.
struct Http1Head {
  std::uint16_t status = 0;        // 100 to 999
  std::uint8_t minor_version = 1;  // HTTP/1.0 or HTTP/1.1
  std::string reason;
  // In order of arrival; names as received, values without surrounding
  // blanks.
  std::vector<std::pair<std::string, std::string>> headers;

  // The value of the first header named `name` (ASCII case-insensitive), or
  // nothing.
  std::optional<std::string_view> header(std::string_view name) const;
  // Whether the connection may carry another request after this response,
  // as far as the head tells: HTTP/1.1 without "Connection: close", or
  // HTTP/1.0 with "Connection: keep-alive".
  bool keep_alive() const;
};

// Parses the response head from bytes as they arrive. Interim 1xx heads
// (100 Continue, 103 Early Hints) are read and dropped; 101 is returned as
// final (the client never asks to switch protocols, and the connection is
// not reusable after it). Lines may end in CRLF or a bare LF; empty lines
// before the status line are skipped. One parser per response; a failure is
// final.
class Http1HeadParser {
 public:
  // Bytes of one head, interim heads counted separately; a larger head fails
  // with "message head is too large".
  static constexpr std::size_t MAX_HEAD_SIZE = 400 * 1024;
  // Header lines in one head; more fail with "message head is too large".
  static constexpr std::size_t MAX_HEADERS = 100;

  struct Step {
    std::size_t consumed = 0;  // bytes of the input that belong to the head(s)
    bool complete = false;     // the final head is ready in head()
  };

  // Consumes bytes up to the end of the final head; the bytes after it
  // (`consumed` onwards) are the body. After completion it consumes nothing.
  // Fails with one of the engine's texts: "invalid HTTP version parsed",
  // "invalid HTTP status-code parsed", "invalid HTTP header parsed",
  // "message head is too large".
  std::expected<Step, std::string> feed(std::span<const std::uint8_t> bytes);

  bool complete() const { return complete_; }
  // The final head; meaningful only once complete.
  const Http1Head& head() const { return head_; }
  Http1Head take_head() { return std::move(head_); }

 private:
  std::expected<void, std::string> parse_pending();

  std::string pending_;         // bytes of the head being read
  std::size_t line_start_ = 0;  // where the current line starts in pending_
  std::size_t head_bytes_ = 0;  // bytes of the current head, skipped empty lines included
  Http1Head head_;
  bool complete_ = false;
};

enum class BodyFraming : std::uint8_t {
  None,            // 1xx, 204, 304, a HEAD request, a 2xx to CONNECT
  ContentLength,   // exactly content_length bytes
  Chunked,         // chunked transfer coding, final coding
  CloseDelimited,  // until the server closes the connection
};

// The method of the request the response answers, where it changes framing.
enum class RequestMethod : std::uint8_t { Get, Head, Connect };

struct BodyPlan {
  BodyFraming framing = BodyFraming::None;
  std::uint64_t content_length = 0;  // for ContentLength
  // The head allows reuse (keep_alive() and a framing that ends the body
  // without closing the connection, and no conflicting framing headers).
  bool reusable = false;
};

// Chooses the framing of the body. Transfer-Encoding wins over
// Content-Length: a final "chunked" coding gives Chunked, other codings
// CloseDelimited (the bytes are taken as they arrive). Fails with "invalid
// content-length parsed" when Content-Length values are not all the same
// plain decimal number below 2^64, and with "unexpected transfer-encoding
// parsed" when Transfer-Encoding is sent in an HTTP/1.0 response, names no
// coding, or names "chunked" more than once.
std::expected<BodyPlan, std::string> plan_body(const Http1Head& head,
                                               RequestMethod method = RequestMethod::Get);

// Decodes one response body. Failures are IoFailure values to be placed under
// "error reading a body from connection":
//  - InvalidData with a chunked framing text ("Invalid chunk size LF", ...);
//  - UnexpectedEof with "end of file before message length reached" (the
//    connection ended inside a Content-Length body or inside chunk data) or
//    "unexpected EOF during chunk size line" (it ended anywhere else in the
//    chunked framing: a size line, a chunk's CRLF, the trailers, the end).
// A failure is final: later calls return the same failure.
class Http1BodyDecoder {
 public:
  // Chunk extension bytes allowed across one body.
  static constexpr std::size_t MAX_CHUNK_EXTENSIONS = 16 * 1024;
  // Trailer bytes allowed after the last chunk (they are read and dropped).
  static constexpr std::size_t MAX_TRAILERS = 400 * 1024;

  explicit Http1BodyDecoder(const BodyPlan& plan);

  // Body bytes the engine may receive straight into the output buffer now:
  // the rest of a Content-Length body or of the current chunk, or SIZE_MAX
  // for a close-delimited body; 0 when framing bytes come next or the body
  // is done.
  std::uint64_t direct_read_limit() const;
  // Accounts for `count` bytes (at most direct_read_limit()) that the engine
  // has already placed at the end of the output buffer.
  std::expected<void, IoFailure> commit_direct(std::size_t count);

  // Decodes bytes received outside the output buffer, appending their body
  // bytes to `out`. Returns how many input bytes belong to this body; it stops
  // at the end of the body, so the rest belongs to the connection's next use.
  std::expected<std::size_t, IoFailure> feed(std::span<const std::uint8_t> bytes, ByteBuffer& out);

  // The connection ended. Succeeds when that ends the body (close-delimited,
  // or already complete).
  std::expected<void, IoFailure> finish_at_eof();

  bool done() const;
  // Body complete and the connection may serve another request.
  bool connection_reusable() const { return done() && plan_.reusable; }
  // Body bytes delivered so far.
  std::uint64_t body_size() const { return delivered_; }

 private:
  enum class ChunkState : std::uint8_t {
    SizeStart,
    Size,
    SizeBlank,
    Extension,
    SizeLf,
    Data,
    DataCr,
    DataLf,
    TrailerStart,
    Trailer,
    TrailerLf,
    EndLf,
    Done,
  };

  std::expected<std::size_t, IoFailure> feed_chunked(std::span<const std::uint8_t> bytes,
                                                     ByteBuffer& out);
  std::expected<void, IoFailure> fail(IoFailure failure);

  BodyPlan plan_;
  std::uint64_t remaining_ = 0;  // of the Content-Length body or current chunk
  std::uint64_t delivered_ = 0;
  ChunkState state_ = ChunkState::SizeStart;
  std::size_t extension_bytes_ = 0;
  std::size_t trailer_bytes_ = 0;
  bool eof_ = false;
  std::optional<IoFailure> failure_;
};

}  // namespace quorrel
