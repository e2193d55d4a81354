/*
 * Speaks HTTP/1.1 on a connection: h1_exchange() sends a GET and reads the head, and one of the
 * other three functions then finishes with the body. Two things pass between them: the body plan,
 * which says how the body ends, and conn->leftover, the bytes that arrived behind the head. Each
 * of the three gives the connection back to the pool only when the body is over and nothing
 * follows it, because stray bytes would be taken for the next answer; otherwise it is closed, or
 * was closed by an abort.
 */
#include "net/h1_exchange.h"

#include <asio/ssl/error.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "net/client_texts.h"
#include "net/http1.h"

namespace quorrel {
namespace {

namespace text = client_text;

// Reads of framing and heads go through a connection buffer of this size;
// body bytes of known extent go straight into the caller's buffer, up to
// DIRECT_READ at a time.
constexpr std::size_t READ_CHUNK = 64 * 1024;
constexpr std::size_t DIRECT_READ = 1024 * 1024;
// A redirect's body is read and dropped to keep its connection only when it
// is at most this large; otherwise the connection is closed.
constexpr std::uint64_t REDIRECT_DRAIN_LIMIT = 64 * 1024;

}  // namespace

asio::awaitable<std::expected<Exchange, Fault>> h1_exchange(
    std::shared_ptr<Job> job, std::shared_ptr<Connection> conn, const Url& url,
    const std::optional<std::string>& referer, const std::optional<std::string>& authorization) {
  // Through a proxy the target is the whole URL (absolute form).
  const std::string target = conn->forward_proxy
                                 ? url.serialize_without_fragment_and_credentials()
                                 : url.request_target();
  // The destination's authority, also when the request goes through a proxy.
  const std::string host = url.authority();
  Http1GetRequest get{target, host, std::nullopt, std::nullopt, std::nullopt};
  if (conn->proxy_authorization) get.proxy_authorization = *conn->proxy_authorization;
  if (authorization) get.authorization = *authorization;
  if (referer) get.referer = *referer;
  const std::string request = http1_get_head(get);
  conn->leftover.clear();

  asio::error_code ec;
  co_await conn->write_all(asio::buffer(request), ec);
  // Asked before `ec`, here and after each read: an abort closes the socket, and the error that
  // causes must not pass for a network failure.
  if (job->aborted) co_return std::unexpected(aborted_fault());
  if (ec) {
    Fault f = request_fault({std::string(text::CONNECTION), io_failure_of(ec)});
    // Set whatever the connection's age; Engine::exchange() acts on it only for a reused one.
    f.retry_fresh = true;
    co_return std::unexpected(std::move(f));
  }

  Http1HeadParser parser;
  // Each read overwrites this buffer, so the parser has to keep what it needs of a head that comes
  // in several pieces.
  std::vector<std::uint8_t> buffer(READ_CHUNK);
  bool received = false;
  for (;;) {
    const std::size_t n = co_await conn->read_some(asio::buffer(buffer), ec);
    if (job->aborted) co_return std::unexpected(aborted_fault());
    if (ec) {
      Fault f = is_eof(ec)
                    ? request_fault({std::string(text::CLOSED_BEFORE_COMPLETE)})
                    : request_fault({std::string(text::CONNECTION), io_failure_of(ec)});
      // Once a byte of the answer has arrived, the server has taken up the request, and a fresh
      // connection is no longer tried.
      f.retry_fresh = !received;
      co_return std::unexpected(std::move(f));
    }
    received = true;
    auto step = parser.feed({buffer.data(), n});
    if (!step) co_return std::unexpected(request_fault({std::move(step.error())}));
    if (step->complete) {
      // `consumed` counts within this last piece, not from the start of the head. If 1000 bytes
      // came and the head ended after 300 of them, the other 700 are kept for the body.
      conn->leftover.assign(buffer.begin() + static_cast<std::ptrdiff_t>(step->consumed),
                            buffer.begin() + static_cast<std::ptrdiff_t>(n));
      break;
    }
  }
  Http1Head head = parser.take_head();
  auto plan = plan_body(head);
  if (!plan) co_return std::unexpected(request_fault({std::move(plan.error())}));

  Exchange ex;
  ex.status = head.status;
  if (auto v = head.header("location")) ex.location.emplace(*v);
  if (auto v = head.header("content-type")) ex.content_type.emplace(*v);
  // With any other framing the length stays empty, so the caller can tell an unknown size from 0.
  if (plan->framing == BodyFraming::ContentLength) ex.content_length = plan->content_length;
  ex.response.conn = std::move(conn);
  ex.response.plan = *plan;
  co_return ex;
}

// Appends the body to `out` until the decoder says it is done. A body that is already complete, or
// has none to read, skips the loop and goes straight to the decision about the connection. After a
// failure `out` may hold part of the body.
asio::awaitable<std::expected<void, Fault>> h1_body(std::shared_ptr<Job> job, Response response,
                                                    ByteBuffer& out, ConnectionPool& pool) {
  Connection& c = *response.conn;
  Http1BodyDecoder decoder(response.plan);
  if (response.plan.framing == BodyFraming::ContentLength &&
      response.plan.content_length <= SIZE_MAX - out.size())
    out.reserve(out.size() + static_cast<std::size_t>(response.plan.content_length));

  // After a failure the place in the byte stream is lost, so the connection cannot serve another
  // request.
  auto fail = [&](IoFailure failure) {
    c.close();
    return std::unexpected(body_fault(std::move(failure)));
  };
  // These bytes came before anything still to be read, so they must be decoded first. What the
  // decoder does not use stays in `leftover` and keeps the connection out of the pool below.
  if (!c.leftover.empty()) {
    auto used = decoder.feed(c.leftover, out);
    if (!used) co_return fail(std::move(used.error()));
    c.leftover.erase(c.leftover.begin(), c.leftover.begin() + static_cast<std::ptrdiff_t>(*used));
  }
  std::vector<std::uint8_t> scratch;
  bool at_eof = false;
  while (!decoder.done()) {
    asio::error_code ec;
    const std::uint64_t limit = decoder.direct_read_limit();
    // Above 0, that many next bytes are known to be body and can skip the scratch buffer. At 0,
    // the decoder has to see the bytes first to find the framing among them.
    if (limit > 0) {
      // The read must not go past the limit, or bytes that are not body would land in `out`: a
      // limit of 300 asks for 300, one of 5 MiB for 1 MiB. The minimum is taken in 64 bits, so the
      // cast cannot cut a large limit short.
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(limit, DIRECT_READ));
      std::span<std::uint8_t> room = out.prepare(want);
      const std::size_t n = co_await c.read_some(asio::buffer(room.data(), want), ec);
      if (job->aborted) co_return std::unexpected(aborted_fault());
      if (!ec) {
        // `out` and the decoder are told the same count, since the decoder did not see these bytes
        // pass.
        out.commit(n);
        if (auto ok = decoder.commit_direct(n); !ok) co_return fail(std::move(ok.error()));
      }
    } else {
      // Allocates on the first pass only; a body read wholly by direct reads does without it.
      scratch.resize(READ_CHUNK);
      const std::size_t n = co_await c.read_some(asio::buffer(scratch), ec);
      if (job->aborted) co_return std::unexpected(aborted_fault());
      if (!ec) {
        auto used = decoder.feed({scratch.data(), n}, out);
        if (!used) co_return fail(std::move(used.error()));
        // Replaces the earlier content, so that after the last piece it holds just what followed
        // the body.
        c.leftover.assign(scratch.begin() + static_cast<std::ptrdiff_t>(*used),
                          scratch.begin() + static_cast<std::ptrdiff_t>(n));
      }
    }
    if (ec) {
      if (!is_eof(ec)) co_return fail(io_failure_of(ec));
      // A TLS connection that ends without the server's close_notify was
      // cut: a body that only the end of the connection ends is then
      // incomplete, whatever arrived.
      if (ec == asio::ssl::error::stream_truncated &&
          response.plan.framing == BodyFraming::CloseDelimited)
        co_return fail(IoFailure::from_kind(IoKind::UnexpectedEof));
      // The connection has ended; the decoder judges whether this framing lets the body end here.
      if (auto ok = decoder.finish_at_eof(); !ok) co_return fail(std::move(ok.error()));
      // An ended connection must not go to the pool, even though its body is whole.
      at_eof = true;
      break;
    }
  }
  // Bytes after the body would be an answer nobody asked for.
  if (!at_eof && decoder.connection_reusable() && c.leftover.empty()) {
    pool.put(response.conn);
  } else {
    c.close();
  }
  co_return std::expected<void, Fault>{};
}

// Reads nothing, so only a response without a body can keep its connection. Even a body that has
// fully arrived in `leftover` means closing.
void h1_abandon(Response r, ConnectionPool& pool) {
  if (r.plan.framing == BodyFraming::None && r.plan.reusable && r.conn->leftover.empty()) {
    pool.put(r.conn);
  } else {
    r.conn->close();
  }
}

// Finishes a small redirect body from bytes already here, without suspending. For a length of 500
// with 200 in `leftover`, the first feed takes 200; if read_arrived() then gives 300, the second
// feed completes the body and the connection is pooled. If it gives only 100, the next read finds
// nothing and the connection is closed.
void h1_discard_redirect_body(Response r, ConnectionPool& pool) {
  Connection& c = *r.conn;
  // Chunked and close-delimited bodies do not count as small, as their size is not known
  // beforehand. A length of 65536 still passes, 65537 does not.
  const bool small =
      r.plan.framing == BodyFraming::None || (r.plan.framing == BodyFraming::ContentLength &&
                                              r.plan.content_length <= REDIRECT_DRAIN_LIMIT);
  if (!small || !r.plan.reusable) {
    c.close();
    return;
  }
  Http1BodyDecoder decoder(r.plan);
  ByteBuffer dropped;
  std::vector<std::uint8_t> bytes = std::move(c.leftover);
  // A moved-from vector has no promised content, and the connection must go to the pool with
  // `leftover` empty.
  c.leftover.clear();
  std::array<std::uint8_t, 16 * 1024> scratch;
  while (true) {
    // The first pass runs before any read, so a body that is empty or wholly in `leftover` needs
    // none.
    auto used = decoder.feed(bytes, dropped);
    if (!used) break;
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(*used));
    if (decoder.done()) {
      // Bytes beyond the body rule out reuse, as in h1_body().
      if (!bytes.empty() || !decoder.connection_reusable()) break;
      pool.put(r.conn);
      return;
    }
    asio::error_code ec;
    const std::size_t n = c.read_arrived(asio::buffer(scratch), ec);
    if (ec) break;  // not all here yet, or the connection ends
    bytes.assign(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(n));
  }
  c.close();
}

}  // namespace quorrel
