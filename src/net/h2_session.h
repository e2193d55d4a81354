#pragma once
// H2Session: the client side of one HTTP/2 connection as a pure state
// machine over nghttp2. The engine feeds it the bytes it receives and sends
// the bytes it produces; the session never touches a socket or a clock.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "memory/byte_buffer.h"

struct nghttp2_session;

namespace quorrel {

// The stream window the client announces and the connection window it
// raises to at the start of every session.
inline constexpr std::int32_t H2_INITIAL_STREAM_WINDOW = 2097152;
inline constexpr std::int32_t H2_CONNECTION_WINDOW = 5242880;

// The description of an HTTP/2 error code ("unknown reason" for codes
// outside RFC 9113's table).
std::string_view h2_reason(std::uint32_t code);

// GOAWAY debug data as a byte-string literal: b"..." with \0, \t, \n, \r,
// \", \\ and \xNN escapes.
std::string h2_debug_literal(std::string_view data);

// What one request stream has received so far.
struct H2Stream {
  bool head_done = false;  // the final (non-1xx) head arrived
  std::uint16_t status = 0;
  std::optional<std::string> content_type, location;
  std::optional<std::uint64_t> content_length;
  bool bad_head = false;  // a malformed :status or content-length

  // Body bytes go here; the engine may point `sink` at the caller's buffer.
  ByteBuffer early_body;
  ByteBuffer* sink = &early_body;
  std::uint64_t received = 0;  // body bytes so far

  bool sent = false;    // the request's HEADERS went out
  bool ended = false;   // END_STREAM received: the body is complete
  bool closed = false;  // the stream is gone (ended, reset or refused)
  // The code of an RST_STREAM from the server, or of the stream's closing
  // when the session closed it without END_STREAM.
  std::optional<std::uint32_t> reset_received;
  std::uint32_t close_code = 0;
  // The code the engine is resetting the stream with, from the moment it
  // found the stream's frames at fault: a reset from the server after that
  // does not change how the stream ended.
  std::optional<std::uint32_t> reset_by_engine;
};

// A GOAWAY from the server.
struct H2GoAway {
  std::int32_t last_stream_id = 0;
  std::uint32_t error_code = 0;
  std::string debug_data;
};

// One client session. Not thread-safe; lives on the client's worker.
class H2Session {
 public:
  // Creates the session and queues the connection preface, SETTINGS (the
  // stream window, push disabled) and the connection WINDOW_UPDATE. Fails
  // only when nghttp2 cannot allocate.
  static std::expected<std::unique_ptr<H2Session>, std::string> create();
  ~H2Session();
  H2Session(const H2Session&) = delete;
  H2Session& operator=(const H2Session&) = delete;

  // Processes received bytes. Fails with an HTTP/2 text ("connection error
  // detected: " and the reason, with the GOAWAY's debug data) when the peer
  // broke the protocol; the session then has a GOAWAY queued for sending and
  // is no longer usable.
  std::expected<void, std::string> receive(std::span<const std::uint8_t> bytes);

  // Appends every frame waiting to be sent to `out`. Fails like receive().
  std::expected<void, std::string> take_output(std::vector<std::uint8_t>& out);

  // Opens a GET stream; returns its id, or fails with a short text when no
  // new stream may be opened. `authorization` is sent never indexed, so the
  // credentials stay out of the header compression tables.
  std::expected<std::int32_t, std::string> submit_get(
      std::string_view scheme, std::string_view authority, std::string_view path,
      std::optional<std::string_view> referer, std::optional<std::string_view> authorization);

  // The state of a stream opened by submit_get; null after forget().
  H2Stream* stream(std::int32_t id);
  // Resets the stream with CANCEL if it is still open and drops its state.
  void cancel(std::int32_t id);
  void forget(std::int32_t id);

  // Whether another request may use this session.
  bool can_open_stream() const;
  // Whether the server's limit of concurrent streams leaves no room for
  // another: it may lower the limit at any time, to 0 even, and a request
  // beyond it waits in nghttp2's queue until the server raises it again,
  // which it need never do.
  bool at_stream_limit() const;
  // Whether the session is over: both sides done, a failure, or a GOAWAY
  // with an error code from the server. Such a GOAWAY ends the connection
  // whether or not the server then closes it, so no stream still open on it
  // can complete; a GOAWAY NO_ERROR lets the streams it names finish.
  bool finished() const;
  const std::optional<H2GoAway>& goaway() const { return goaway_; }
  // Whether the server's GOAWAY says stream `id` was never processed: it is
  // above the GOAWAY's last stream id, or its request never went out (once
  // a GOAWAY has arrived, nghttp2 closes a queued request as refused instead
  // of sending it). False without a GOAWAY.
  bool unprocessed_after_goaway(std::int32_t id) const;
  // The protocol failure text once receive() or take_output() failed.
  const std::optional<std::string>& failure() const { return failure_; }

 private:
  H2Session() = default;
  struct Callbacks;
  // Appends what nghttp2 has to send to `out`.
  std::expected<void, std::string> produce(std::vector<std::uint8_t>& out);

  nghttp2_session* session_ = nullptr;
  std::map<std::int32_t, std::unique_ptr<H2Stream>> streams_;
  std::optional<H2GoAway> goaway_;
  std::optional<std::string> failure_;
  // Frames produced while receiving, not yet taken by take_output().
  std::vector<std::uint8_t> outbox_;
};

}  // namespace quorrel
