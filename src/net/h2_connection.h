#pragma once
// HTTP/2 over a connection: the reader and the frame writer that drive its
// H2Session, requests as streams, and why a stream ended without (the rest
// of) its answer.

#include <asio.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "memory/byte_buffer.h"
#include "net/exchange.h"
#include "net/fault.h"
#include "net/h2_session.h"
#include "net/pool.h"
#include "url/url.h"

namespace quorrel {

// Starts HTTP/2 on a connection whose destination chose it: the session,
// its reader, and the client's preface on the way out.
std::optional<Fault> h2_start(const std::shared_ptr<Connection>& conn);

// Sends the GET for `url` as a new stream and waits for its head.
asio::awaitable<std::expected<Exchange, Fault>> h2_exchange(
    std::shared_ptr<Job> job, std::shared_ptr<Connection> conn, const Url& url,
    const std::optional<std::string>& referer, const std::optional<std::string>& authorization);

// Reads the stream's body into `out`. The connection goes back to `pool`
// afterwards, whether the stream completed or failed alone.
asio::awaitable<std::expected<void, Fault>> h2_body(std::shared_ptr<Job> job, Response response,
                                                    ByteBuffer& out, ConnectionPool& pool);

// Leaves an unread body (or a redirect's): the stream is reset, the
// session kept.
void h2_abandon(Response response, ConnectionPool& pool);

// How the connection under a stream stands, for h2_stream_failure.
struct H2ConnectionEnd {
  // The connection was closed or its reader has ended.
  bool over = false;
  // The read or write failure that ended it, if one did.
  std::optional<asio::error_code> io_error;
};

// Why stream `id` of `session` ended without (the rest of) its answer;
// nothing while it is still alive. `in_body`: its head has arrived.
std::optional<Fault> h2_stream_failure(const H2Session& session, std::int32_t id,
                                       const H2Stream& s, bool in_body,
                                       const H2ConnectionEnd& end);

}  // namespace quorrel
