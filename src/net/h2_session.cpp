/*
 * Drives nghttp2 as a client engine that touches no socket: received bytes go in through
 * receive(), frames to be written come out through take_output(), and nghttp2 reports what it saw
 * through the static functions of Callbacks. Those record each request's progress in an H2Stream
 * held in streams_, and connection-wide events in goaway_ and failure_. The connection's
 * coroutines read that state after receive() returns to decide whether a request is answered,
 * failed or may be sent again. Submitting or cancelling a request merely queues frames, which
 * leave with a later take_output(). An entry in streams_ outlives the stream's closing and stays
 * until forget() or cancel(), so its outcome can still be read.
 */
#include "net/h2_session.h"

#include <nghttp2/nghttp2.h>

#include <array>
#include <charconv>

#include "product/names.h"

namespace quorrel {

// The error code is the index, so the order of the entries matters: 0x7 must stay the
// refused-stream text, the code h2_stream_failure tests for. 14 and above give "unknown reason".
// The view points to static storage and may be kept.
std::string_view h2_reason(std::uint32_t code) {
  static constexpr std::array<std::string_view, 14> REASONS = {
      "not a result of an error",
      "unspecific protocol error detected",
      "unexpected internal error encountered",
      "flow-control protocol violated",
      "settings ACK not received in timely manner",
      "received frame when stream half-closed",
      "frame with invalid size",
      "refused stream before processing any application logic",
      "stream no longer needed",
      "unable to maintain the header compression context",
      "connection established in response to a CONNECT request was reset or abnormally closed",
      "detected excessive load generating behavior",
      "security properties do not meet minimum requirements",
      "endpoint requires HTTP/1.1",
  };
  return code < REASONS.size() ? REASONS[code] : "unknown reason";
}

// Renders the peer's bytes as a quoted literal in printable ASCII, so GOAWAY debug data cannot put
// control characters into an error text. The bytes a, 0x1f, b become b"a\x1fb".
std::string h2_debug_literal(std::string_view data) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out = "b\"";
  // Taken as unsigned char: a signed char would make bytes from 0x80 up negative, and c >> 4 would
  // then index outside HEX.
  for (unsigned char c : data) {
    switch (c) {
      case 0:
        out += "\\0";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (c < 0x20 || c > 0x7e) {
          out += "\\x";
          // High digit first: 0xe9 gives HEX[14] and HEX[9], written as \xe9.
          out += HEX[c >> 4];
          out += HEX[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

namespace {

// Compares exactly, without folding case: HTTP/2 field names are lowercase on the wire.
bool equals_lower(std::string_view a, std::string_view lower) {
  return a == lower;
}

// Turns a negative nghttp2 return into the session's failure text, in the same wording
// on_frame_send uses. Errors without a case of their own read as protocol errors, except running
// out of memory, which is no fault of the peer and names no code.
std::string protocol_failure_text(int lib_error) {
  // nghttp2 has already queued a GOAWAY with the matching code; name it.
  std::uint32_t code = NGHTTP2_PROTOCOL_ERROR;
  switch (lib_error) {
    case NGHTTP2_ERR_FLOW_CONTROL:
      code = NGHTTP2_FLOW_CONTROL_ERROR;
      break;
    case NGHTTP2_ERR_HEADER_COMP:
      code = NGHTTP2_COMPRESSION_ERROR;
      break;
    case NGHTTP2_ERR_FRAME_SIZE_ERROR:
      code = NGHTTP2_FRAME_SIZE_ERROR;
      break;
    case NGHTTP2_ERR_SETTINGS_EXPECTED:
      code = NGHTTP2_PROTOCOL_ERROR;
      break;
    case NGHTTP2_ERR_NOMEM:
      return "user error: rejected";
    default:
      break;
  }
  return "connection error detected: " + std::string(h2_reason(code));
}

}  // namespace

// The functions nghttp2 calls from inside mem_recv and mem_send; `user` is the H2Session given to
// it in create(). Trouble with one stream is noted on its H2Stream and the callback still returns
// 0, since a nonzero return could fail the whole connection and every request on it.
struct H2Session::Callbacks {
  // Null for an id that was forgotten or never submitted, and for 0, the connection itself.
  // Callers must expect this, because frames for a cancelled stream can still arrive.
  static H2Stream* find(H2Session* self, std::int32_t id) {
    auto it = self->streams_.find(id);
    return it == self->streams_.end() ? nullptr : it->second.get();
  }

  static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    auto* self = static_cast<H2Session*>(user);
    // Once head_done is set, a further HEADERS frame carries trailers and must leave the head
    // alone. bad_head is not reset here, so a malformed interim head still fails the request.
    if (H2Stream* s = find(self, frame->hd.stream_id); s != nullptr && !s->head_done) {
      // A new head (interim or final) replaces whatever an interim one set.
      s->status = 0;
      s->content_type.reset();
      s->location.reset();
      s->content_length.reset();
    }
    return 0;
  }

  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                       std::size_t namelen, const std::uint8_t* value, std::size_t valuelen,
                       std::uint8_t, void* user) {
    auto* self = static_cast<H2Session*>(user);
    H2Stream* s = find(self, frame->hd.stream_id);
    // The head_done test keeps trailers from changing fields the caller may already have been
    // given.
    if (s == nullptr || s->head_done || frame->hd.type != NGHTTP2_HEADERS) return 0;
    const std::string_view n(reinterpret_cast<const char*>(name), namelen);
    const std::string_view v(reinterpret_cast<const char*>(value), valuelen);
    if (equals_lower(n, ":status")) {
      unsigned code = 0;
      auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), code);
      // Takes exactly three digits with a value of at least 100: "200" passes, while "099", "20x"
      // and "2000" mark the head bad.
      if (ec != std::errc() || end != v.data() + v.size() || v.size() != 3 || code < 100) {
        s->bad_head = true;
      } else {
        s->status = static_cast<std::uint16_t>(code);
      }
    } else if (equals_lower(n, "content-type") && !s->content_type) {
      s->content_type.emplace(v);
    } else if (equals_lower(n, "location") && !s->location) {
      s->location.emplace(v);
    } else if (equals_lower(n, "content-length")) {
      std::uint64_t length = 0;
      auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), length);
      // A repeated content-length is accepted if it agrees: 5 then 5 is fine, 5 then 6 marks the
      // head bad. The whole value must be digits that fit 64 bits.
      if (ec != std::errc() || end != v.data() + v.size() || v.empty() ||
          (s->content_length && *s->content_length != length)) {
        s->bad_head = true;
      } else {
        s->content_length = length;
      }
    }
    return 0;
  }

  static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    auto* self = static_cast<H2Session*>(user);
    switch (frame->hd.type) {
      case NGHTTP2_HEADERS: {
        H2Stream* s = find(self, frame->hd.stream_id);
        if (s == nullptr) break;
        // An interim status such as 103 matches neither branch: the stream goes on waiting, and
        // the next head starts over in on_begin_headers.
        if (!s->head_done && s->status >= 200) {
          s->head_done = true;
          if (s->content_length) s->early_body.reserve(*s->content_length);
        } else if (!s->head_done && s->status == 0) {
          s->bad_head = true;  // a head without :status
        }
        // Covers both a response without a body and trailers that end one. It comes after
        // head_done is set above, so a lone HEADERS frame can complete the whole response.
        if ((frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0 && s->head_done) s->ended = true;
        break;
      }
      case NGHTTP2_DATA: {
        H2Stream* s = find(self, frame->hd.stream_id);
        if (s != nullptr && (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0) s->ended = true;
        break;
      }
      case NGHTTP2_RST_STREAM: {
        // A reset for a stream the engine has already closed (reset it
        // itself, say) changes nothing about how that stream ended.
        H2Stream* s = find(self, frame->hd.stream_id);
        if (s != nullptr && !s->closed && !s->reset_by_engine)
          s->reset_received = frame->rst_stream.error_code;
        break;
      }
      case NGHTTP2_GOAWAY: {
        // A later GOAWAY replaces an earlier one. A server shutting down gracefully may first send
        // a very high last stream id and then the real one, and it is the latest that decides
        // which requests went unprocessed. The debug data is copied because the frame is valid
        // only during the callback.
        H2GoAway g;
        g.last_stream_id = frame->goaway.last_stream_id;
        g.error_code = frame->goaway.error_code;
        g.debug_data.assign(reinterpret_cast<const char*>(frame->goaway.opaque_data),
                            frame->goaway.opaque_data_len);
        self->goaway_ = std::move(g);
        break;
      }
      default:
        break;
    }
    return 0;
  }

  static int on_data_chunk(nghttp2_session*, std::uint8_t, std::int32_t stream_id,
                           const std::uint8_t* data, std::size_t len, void* user) {
    auto* self = static_cast<H2Session*>(user);
    if (H2Stream* s = find(self, stream_id)) {
      // The sink is early_body until h2_body points it at the caller's buffer. Bytes for a
      // forgotten stream are dropped. Window updates are not sent from here: with the options
      // create() uses, nghttp2 queues them itself.
      s->sink->append({data, len});
      // Counted apart from the sink's size, which may include bytes from elsewhere; on_begin_frame
      // measures against this count.
      s->received += len;
    }
    return 0;
  }

  // A GOAWAY of the session's own with an error code is how nghttp2 ends a
  // connection whose peer broke the protocol; receive() has already
  // returned by then, so the failure is taken from the frame itself.
  static int on_frame_send(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    auto* self = static_cast<H2Session*>(user);
    if (frame->hd.type == NGHTTP2_HEADERS) {
      // Marks that the request has left nghttp2's queue. unprocessed_after_goaway relies on it to
      // tell a request the server may have seen from one it cannot have seen.
      if (H2Stream* s = find(self, frame->hd.stream_id)) s->sent = true;
      return 0;
    }
    // A GOAWAY without an error is an orderly goodbye, not a failure. An earlier failure is kept,
    // as it is the one that explains the end.
    if (frame->hd.type != NGHTTP2_GOAWAY || frame->goaway.error_code == NGHTTP2_NO_ERROR ||
        self->failure_)
      return 0;
    std::string text =
        "connection error detected: " + std::string(h2_reason(frame->goaway.error_code));
    if (frame->goaway.opaque_data_len > 0) {
      text += " (" +
              h2_debug_literal({reinterpret_cast<const char*>(frame->goaway.opaque_data),
                                frame->goaway.opaque_data_len}) +
              ")";
    }
    self->failure_ = std::move(text);
    return 0;
  }

  static int on_stream_close(nghttp2_session*, std::int32_t stream_id, std::uint32_t error_code,
                             void* user) {
    auto* self = static_cast<H2Session*>(user);
    if (H2Stream* s = find(self, stream_id)) {
      s->closed = true;
      // The engine's own verdict takes precedence over the code nghttp2 reports, which may come
      // from a server reset that crossed the engine's.
      s->close_code = s->reset_by_engine.value_or(error_code);
    }
    return 0;
  }

  // nghttp2 found a frame of the server's at fault and is about to reset
  // the frame's stream (or close the connection; then the session's
  // failure is what counts). Its RST_STREAM goes out later, and may cross
  // one from the server.
  static int on_invalid_frame_recv(nghttp2_session*, const nghttp2_frame* frame, int lib_error_code,
                                   void* user) {
    auto* self = static_cast<H2Session*>(user);
    H2Stream* s = find(self, frame->hd.stream_id);
    // The first fault found on a stream stands; later ones may only follow from it.
    if (s != nullptr && !s->closed && !s->reset_by_engine)
      s->reset_by_engine = reset_code_of(lib_error_code);
    return 0;
  }

  // A DATA frame that ends a stream short of its content-length, or goes
  // past it, makes nghttp2 queue a PROTOCOL_ERROR reset without telling
  // anyone until that reset has been sent; a reset from the server after
  // that crosses the engine's own. A frame going past the length is seen as
  // it begins (unpadded; a padded one's payload is not known yet). A frame
  // ending short leaves the stream shut for reading, unfinished, which a
  // reset from the server finds as it begins.
  static int on_begin_frame(nghttp2_session* session, const nghttp2_frame_hd* hd, void* user) {
    auto* self = static_cast<H2Session*>(user);
    if (hd->type == NGHTTP2_DATA) {
      H2Stream* s = find(self, hd->stream_id);
      if (s != nullptr && s->head_done && s->content_length && !s->reset_by_engine &&
          (hd->flags & NGHTTP2_FLAG_PADDED) == 0 && hd->length > *s->content_length - s->received)
        s->reset_by_engine = NGHTTP2_PROTOCOL_ERROR;
      return 0;
    }
    if (hd->type != NGHTTP2_RST_STREAM) return 0;
    H2Stream* s = find(self, hd->stream_id);
    nghttp2_stream* stream = nghttp2_session_find_stream(session, hd->stream_id);
    if (s == nullptr || stream == nullptr || s->ended || s->closed || s->reset_by_engine) return 0;
    const nghttp2_stream_proto_state state = nghttp2_stream_get_state(stream);
    if (state == NGHTTP2_STREAM_STATE_HALF_CLOSED_REMOTE || state == NGHTTP2_STREAM_STATE_CLOSED)
      s->reset_by_engine = NGHTTP2_PROTOCOL_ERROR;
    return 0;
  }

  // The error code nghttp2 resets a stream with for its own error.
  static std::uint32_t reset_code_of(int lib_error_code) {
    switch (lib_error_code) {
      case NGHTTP2_ERR_STREAM_CLOSED:
        return NGHTTP2_STREAM_CLOSED;
      case NGHTTP2_ERR_HEADER_COMP:
        return NGHTTP2_COMPRESSION_ERROR;
      case NGHTTP2_ERR_FRAME_SIZE_ERROR:
        return NGHTTP2_FRAME_SIZE_ERROR;
      case NGHTTP2_ERR_FLOW_CONTROL:
        return NGHTTP2_FLOW_CONTROL_ERROR;
      case NGHTTP2_ERR_REFUSED_STREAM:
        return NGHTTP2_REFUSED_STREAM;
      case NGHTTP2_ERR_PROTO:
      case NGHTTP2_ERR_HTTP_HEADER:
      case NGHTTP2_ERR_HTTP_MESSAGING:
        return NGHTTP2_PROTOCOL_ERROR;
      default:
        return NGHTTP2_INTERNAL_ERROR;
    }
  }
};

// The session lives on the heap and is handed out by unique_ptr because nghttp2 keeps its raw
// address as the callbacks' user pointer; it must not move. On an early return the destructor
// frees whatever had been created.
std::expected<std::unique_ptr<H2Session>, std::string> H2Session::create() {
  std::unique_ptr<H2Session> self(new H2Session());
  nghttp2_session_callbacks* cbs = nullptr;
  if (nghttp2_session_callbacks_new(&cbs) != 0) return std::unexpected("out of memory");
  nghttp2_session_callbacks_set_on_begin_headers_callback(cbs, &Callbacks::on_begin_headers);
  nghttp2_session_callbacks_set_on_header_callback(cbs, &Callbacks::on_header);
  nghttp2_session_callbacks_set_on_frame_recv_callback(cbs, &Callbacks::on_frame_recv);
  nghttp2_session_callbacks_set_on_invalid_frame_recv_callback(cbs,
                                                               &Callbacks::on_invalid_frame_recv);
  nghttp2_session_callbacks_set_on_begin_frame_callback(cbs, &Callbacks::on_begin_frame);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cbs, &Callbacks::on_data_chunk);
  nghttp2_session_callbacks_set_on_stream_close_callback(cbs, &Callbacks::on_stream_close);
  nghttp2_session_callbacks_set_on_frame_send_callback(cbs, &Callbacks::on_frame_send);
  nghttp2_option* opt = nullptr;
  if (nghttp2_option_new(&opt) != 0) {
    nghttp2_session_callbacks_del(cbs);
    return std::unexpected("out of memory");
  }
  // The server's SETTINGS are awaited before anything depends on them; the
  // default of 100 concurrent streams is ample for one request at a time.
  const int rv = nghttp2_session_client_new2(&self->session_, cbs, self.get(), opt);
  // nghttp2 has copied the options and callbacks by now, so both are freed before rv is checked,
  // which covers success and failure alike.
  nghttp2_option_del(opt);
  nghttp2_session_callbacks_del(cbs);
  if (rv != 0) return std::unexpected("out of memory");

  // With push disabled, the server may not open streams that streams_ has no entry for. The window
  // in SETTINGS applies to single streams only; the connection's window, stream 0, needs the
  // separate call below. Both are just queued and go out with the first take_output().
  const nghttp2_settings_entry settings[] = {
      {NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
      {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, static_cast<std::uint32_t>(H2_INITIAL_STREAM_WINDOW)},
  };
  if (nghttp2_submit_settings(self->session_, NGHTTP2_FLAG_NONE, settings, 2) != 0 ||
      nghttp2_session_set_local_window_size(self->session_, NGHTTP2_FLAG_NONE, 0,
                                            H2_CONNECTION_WINDOW) != 0) {
    return std::unexpected("out of memory");
  }
  return self;
}

H2Session::~H2Session() {
  // The pointer is still null when create() gave up before nghttp2 made its session.
  if (session_ != nullptr) nghttp2_session_del(session_);
}

std::expected<void, std::string> H2Session::receive(std::span<const std::uint8_t> bytes) {
  // Failure is final: later input is refused with the same text and does not reach nghttp2.
  if (failure_) return std::unexpected(*failure_);
  // The callbacks run inside this call, so the streams are up to date when it returns. None of
  // them pauses nghttp2, so a result that is not negative needs no handling of leftover bytes.
  const auto rv = nghttp2_session_mem_recv(session_, bytes.data(), bytes.size());
  if (rv < 0) {
    failure_ = protocol_failure_text(static_cast<int>(rv));
    return std::unexpected(*failure_);
  }
  // What the input made nghttp2 queue is taken at once: a GOAWAY among it
  // means the session has failed, and that must be known before the caller
  // looks at its streams.
  if (auto queued = produce(outbox_); !queued) return queued;
  if (failure_) return std::unexpected(*failure_);
  return {};
}

// Appends to `out` without clearing it. The outbox goes first because its frames were produced
// earlier, and frames must reach the wire in the order nghttp2 made them. On an error `out` may
// still hold frames worth sending, such as a GOAWAY, which is why h2_writer writes before it looks
// at the result.
std::expected<void, std::string> H2Session::take_output(std::vector<std::uint8_t>& out) {
  out.insert(out.end(), outbox_.begin(), outbox_.end());
  outbox_.clear();
  return produce(out);
}

// Drains nghttp2 until it has nothing more to send. on_frame_send runs during this and may set
// failure_ even though the result is success, so receive() checks failure_ again afterwards.
std::expected<void, std::string> H2Session::produce(std::vector<std::uint8_t>& out) {
  for (;;) {
    const std::uint8_t* data = nullptr;
    const auto n = nghttp2_session_mem_send(session_, &data);
    if (n < 0) {
      if (!failure_) failure_ = protocol_failure_text(static_cast<int>(n));
      return std::unexpected(*failure_);
    }
    if (n == 0) return {};
    // Copied at once: nghttp2's buffer is valid only until the next mem_send call.
    out.insert(out.end(), data, data + n);
  }
}

// Queues a GET and returns its stream id; the caller must flush for it to leave. On an error no
// stream entry is added.
std::expected<std::int32_t, std::string> H2Session::submit_get(
    std::string_view scheme, std::string_view authority, std::string_view path,
    std::optional<std::string_view> referer, std::optional<std::string_view> authorization) {
  if (!can_open_stream()) return std::unexpected("HTTP/2 connection is not usable");
  // nghttp2's struct wants mutable pointers but does not write through them. It copies names and
  // values on submission, so the views need to live only for this call.
  auto nv = [](std::string_view name, std::string_view value,
               std::uint8_t flags = NGHTTP2_NV_FLAG_NONE) {
    return nghttp2_nv{reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                      reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(),
                      value.size(), flags};
  };
  // The pseudo-headers, those starting with a colon, must come before all ordinary fields.
  std::vector<nghttp2_nv> headers = {
      nv(":method", "GET"), nv(":scheme", scheme), nv(":authority", authority),
      nv(":path", path),    nv("accept", "*/*"),   nv("user-agent", USER_AGENT),
  };
  if (authorization)
    headers.push_back(nv("authorization", *authorization, NGHTTP2_NV_FLAG_NO_INDEX));
  if (referer) headers.push_back(nv("referer", *referer));
  auto stream = std::make_unique<H2Stream>();
  // Without a data provider the HEADERS frame itself ends the request side of the stream.
  const std::int32_t id =
      nghttp2_submit_request(session_, nullptr, headers.data(), headers.size(), nullptr, nullptr);
  if (id < 0) return std::unexpected("user error: rejected");
  // Registering after the submission misses nothing, since callbacks run only during a later
  // receive or send.
  streams_[id] = std::move(stream);
  return id;
}

// The pointer stays good while other streams come and go, but not past forget() or cancel() for
// this id; look it up again after a wait.
H2Stream* H2Session::stream(std::int32_t id) {
  return Callbacks::find(this, id);
}

void H2Session::cancel(std::int32_t id) {
  H2Stream* s = stream(id);
  // A stream already closed needs no reset. Otherwise the reset is queued before the entry goes,
  // and late frames for the id then find no stream and are ignored.
  if (s != nullptr && !s->closed)
    nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
  forget(id);
}

void H2Session::forget(std::int32_t id) {
  streams_.erase(id);
}

// Any GOAWAY from the server rules out new requests, even one with no error, while streams already
// open may still finish.
bool H2Session::can_open_stream() const {
  return !failure_ && !goaway_ && nghttp2_session_check_request_allowed(session_) != 0;
}

// Counts entries not yet closed against the server's limit, so a finished stream nobody has
// forgotten takes no place: two open and one closed under a limit of 2 is full.
bool H2Session::at_stream_limit() const {
  std::size_t open = 0;
  for (const auto& entry : streams_) {
    if (!entry.second->closed) ++open;
  }
  return open >=
         nghttp2_session_get_remote_settings(session_, NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS);
}

// Tells whether the server cannot have acted on the request, which h2_stream_failure needs before
// it allows a resend. With a last stream id of 5, stream 7 is unprocessed; stream 3 is so only if
// its HEADERS had not been sent. A forgotten id at or below the last one gives false.
bool H2Session::unprocessed_after_goaway(std::int32_t id) const {
  if (!goaway_) return false;
  if (id > goaway_->last_stream_id) return true;
  const auto it = streams_.find(id);
  return it != streams_.end() && !it->second->sent;
}

// Tells the reader to stop. A GOAWAY without an error does not end the session by itself: it goes
// on until nghttp2 wants neither to read nor to write, so accepted streams can complete.
bool H2Session::finished() const {
  return failure_.has_value() || (goaway_ && goaway_->error_code != NGHTTP2_NO_ERROR) ||
         (nghttp2_session_want_read(session_) == 0 && nghttp2_session_want_write(session_) == 0);
}

}  // namespace quorrel
