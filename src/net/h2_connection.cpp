#include "net/h2_connection.h"

#include <cstdint>
#include <functional>
#include <vector>

#include "net/client_texts.h"

namespace quorrel {
namespace {

namespace text = client_text;
using asio::awaitable;

// Reads go through a connection buffer of this size.
constexpr std::size_t READ_CHUNK = 64 * 1024;
// The reader wakes the frame writer (window updates) and the coroutines
// waiting on the connection after this many bytes, and before it waits for
// the network.
constexpr std::size_t H2_WAKE_EVERY = 256 * 1024;

void h2_flush(std::shared_ptr<Connection> conn);

awaitable<void> h2_writer(std::shared_ptr<Connection> conn) {
  H2State& h2 = *conn->h2;
  std::vector<std::uint8_t> out;
  for (;;) {
    out.clear();
    auto taken = h2.session->take_output(out);
    if (out.empty() || conn->closed) break;
    asio::error_code ec;
    co_await conn->write_all(asio::buffer(out), ec);
    if (ec) {
      if (!h2.io_error) h2.io_error = ec;
      conn->close();
      break;
    }
    if (!taken) break;
  }
  h2.writing = false;
  // A session that failed or was told to go away ends once its last frames
  // (the GOAWAY among them) are out.
  if (h2.reader_done || h2.session->failure()) conn->close();
  conn->pulse();
}

awaitable<void> h2_reader(std::shared_ptr<Connection> conn) {
  H2State& h2 = *conn->h2;
  std::vector<std::uint8_t> buffer(READ_CHUNK);
  // The writer and the waiters are woken before the reader waits for the
  // network and after every H2_WAKE_EVERY bytes, not after every read:
  // each wake is a trip through the event loop (and, under Wine, a round
  // trip to its server).
  std::size_t unannounced = 0;
  const std::function<void()> wake = [&] {
    unannounced = 0;
    h2_flush(conn);
    conn->pulse();
  };
  for (;;) {
    asio::error_code ec;
    const std::size_t n = co_await conn->read_some(asio::buffer(buffer), ec, &wake);
    if (conn->closed) break;
    if (ec) {
      h2.io_error = ec;
      break;
    }
    const bool ok = h2.session->receive({buffer.data(), n}).has_value();
    if (!ok || h2.session->finished()) {
      wake();
      break;
    }
    unannounced += n;
    if (unannounced >= H2_WAKE_EVERY) {
      wake();
      co_await asio::post(conn->socket.get_executor(), asio::use_awaitable);
    }
  }
  h2.reader_done = true;
  if (!h2.writing) conn->close();
  conn->pulse();
}

void h2_flush(std::shared_ptr<Connection> conn) {
  if (conn->h2->writing || conn->closed) return;
  conn->h2->writing = true;
  asio::any_io_executor executor = conn->socket.get_executor();
  asio::co_spawn(executor, h2_writer(std::move(conn)), on_coroutine_done);
}

awaitable<void> wait_for_news(Connection& conn) {
  asio::error_code ignored;
  co_await conn.h2->notify.async_wait(with_ec(ignored));
}

std::string goaway_text(const H2GoAway& g) {
  std::string text = std::string(text::CONNECTION_RECEIVED) + std::string(h2_reason(g.error_code));
  if (!g.debug_data.empty()) text += " (" + h2_debug_literal(g.debug_data) + ")";
  return text;
}

H2ConnectionEnd end_of(const Connection& conn) {
  return {conn.closed || conn.h2->reader_done, conn.h2->io_error};
}

}  // namespace

std::optional<Fault> h2_start(const std::shared_ptr<Connection>& conn) {
  auto session = H2Session::create();
  if (!session) return request_fault({std::string(text::HTTP2), session.error()});
  conn->h2 = std::make_unique<H2State>(conn->socket.get_executor(), std::move(*session));
  asio::co_spawn(conn->socket.get_executor(), h2_reader(conn), on_coroutine_done);
  h2_flush(conn);
  return std::nullopt;
}

std::optional<Fault> h2_stream_failure(const H2Session& session, std::int32_t id,
                                       const H2Stream& s, bool in_body,
                                       const H2ConnectionEnd& end) {
  auto wrap = [&](std::vector<CauseLink> cause) {
    if (in_body) {
      Fault f{HttpFailureKind::Body, {std::string(text::READING_BODY)}};
      f.cause.insert(f.cause.end(), cause.begin() + (cause.size() > 1 ? 1 : 0), cause.end());
      return f;
    }
    return request_fault(std::move(cause));
  };
  if (s.reset_received) {
    Fault f = wrap({std::string(text::HTTP2),
                    std::string(text::STREAM_RECEIVED) + std::string(h2_reason(*s.reset_received))});
    f.resend = !in_body && *s.reset_received == 0x7;  // REFUSED_STREAM
    return f;
  }
  if (s.closed && !s.ended) {
    // A GOAWAY closes only the streams it leaves unprocessed (above its
    // last id, or never sent); one it names as processed that closed
    // unfinished was reset by the engine, whatever GOAWAY came before.
    const auto& g = session.goaway();
    if (g && session.unprocessed_after_goaway(id)) {
      Fault f = wrap({std::string(text::HTTP2), goaway_text(*g)});
      f.resend = !in_body && g->error_code == 0;
      return f;
    }
    // A request still queued when the engine closed the connection over
    // the server's protocol error is closed as refused, never sent: the
    // connection's failure is what ended it.
    if (s.close_code == 0x7 && session.failure())  // REFUSED_STREAM
      return wrap({std::string(text::HTTP2), *session.failure()});
    return wrap({std::string(text::HTTP2),
                 std::string(text::STREAM_DETECTED) + std::string(h2_reason(s.close_code))});
  }
  if (s.ended || !end.over) return std::nullopt;
  if (session.failure()) return wrap({std::string(text::HTTP2), *session.failure()});
  if (const auto& g = session.goaway()) {
    Fault f = wrap({std::string(text::HTTP2), goaway_text(*g)});
    f.resend = !in_body && g->error_code == 0 && session.unprocessed_after_goaway(id);
    return f;
  }
  if (end.io_error && !is_eof(*end.io_error)) {
    if (in_body) return body_fault(io_failure_of(*end.io_error));
    // As over HTTP/1.1: a kept connection that fails before the answer
    // began (the server dropped it while it was idle) gets a new one.
    Fault f = request_fault({std::string(text::CONNECTION), io_failure_of(*end.io_error)});
    f.retry_fresh = true;
    return f;
  }
  Fault f = in_body ? body_fault(IoFailure::from_kind(IoKind::UnexpectedEof))
                    : request_fault({std::string(text::CLOSED_BEFORE_COMPLETE)});
  f.retry_fresh = !in_body;
  return f;
}

awaitable<std::expected<Exchange, Fault>> h2_exchange(
    std::shared_ptr<Job> job, std::shared_ptr<Connection> conn, const Url& url,
    const std::optional<std::string>& referer, const std::optional<std::string>& authorization) {
  H2Session& session = *conn->h2->session;
  std::optional<std::string_view> ref, auth;
  if (referer) ref = *referer;
  if (authorization) auth = *authorization;
  auto id = session.submit_get(url.scheme, url.authority(), url.request_target(), ref, auth);
  if (!id) {
    // The session ended before the request could be sent: it fails as it
    // would have failed once sent. A GOAWAY read by then means the request
    // was never processed, as when the GOAWAY's last stream id is below it.
    if (const auto& failure = session.failure())
      co_return std::unexpected(request_fault({std::string(text::HTTP2), *failure}));
    if (const auto& g = session.goaway()) {
      Fault f = request_fault({std::string(text::HTTP2), goaway_text(*g)});
      f.resend = g->error_code == 0;
      co_return std::unexpected(std::move(f));
    }
    Fault f = request_fault({std::string(text::HTTP2), id.error()});
    f.retry_fresh = true;
    co_return std::unexpected(std::move(f));
  }
  h2_flush(conn);
  for (;;) {
    if (job->aborted) co_return std::unexpected(aborted_fault());
    H2Stream* s = session.stream(*id);
    if (s->bad_head) {
      session.cancel(*id);
      co_return std::unexpected(
          request_fault({std::string(text::HTTP2),
                         std::string(text::STREAM_DETECTED) + std::string(h2_reason(1))}));
    }
    if (s->head_done) {
      Exchange ex;
      ex.status = s->status;
      ex.location = s->location;
      ex.content_type = s->content_type;
      ex.content_length = s->content_length;
      ex.response.conn = conn;
      ex.response.stream = *id;
      co_return ex;
    }
    if (auto f = h2_stream_failure(session, *id, *s, false, end_of(*conn))) {
      session.forget(*id);
      co_return std::unexpected(std::move(*f));
    }
    co_await wait_for_news(*conn);
  }
}

awaitable<std::expected<void, Fault>> h2_body(std::shared_ptr<Job> job, Response response,
                                              ByteBuffer& out, ConnectionPool& pool) {
  Connection& c = *response.conn;
  H2Session& session = *c.h2->session;
  H2Stream* s = session.stream(response.stream);
  if (s == nullptr)
    co_return std::unexpected(body_fault(std::string(text::STREAM_GONE)));
  if (out.empty()) {
    out = std::move(s->early_body);
  } else {
    out.append(s->early_body.bytes());
    s->early_body = ByteBuffer();
  }
  if (s->content_length && *s->content_length <= SIZE_MAX - out.size())
    out.reserve(static_cast<std::size_t>(*s->content_length));
  s->sink = &out;
  // The caller's buffer must not stay reachable from the session once
  // this read is over, however it ends.
  struct Unsink {
    H2Session& session;
    std::int32_t id;
    ~Unsink() {
      if (H2Stream* st = session.stream(id)) st->sink = &st->early_body;
    }
  } unsink{session, response.stream};

  for (;;) {
    if (job->aborted) co_return std::unexpected(aborted_fault());
    s = session.stream(response.stream);
    if (s->ended) {
      session.forget(response.stream);
      pool.put(response.conn);
      co_return std::expected<void, Fault>{};
    }
    if (auto f = h2_stream_failure(session, response.stream, *s, true, end_of(c))) {
      session.forget(response.stream);
      // A stream's failure leaves the session as it was (as when an
      // unread body is dropped): it serves the next request, or is closed
      // if it cannot.
      h2_flush(response.conn);
      pool.put(response.conn);
      co_return std::unexpected(std::move(*f));
    }
    co_await wait_for_news(c);
  }
}

void h2_abandon(Response r, ConnectionPool& pool) {
  r.conn->h2->session->cancel(r.stream);
  h2_flush(r.conn);
  pool.put(r.conn);
}

}  // namespace quorrel
