#pragma once
// An HTTP/1.1 request and its response on one connection.

#include <asio.hpp>

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "memory/byte_buffer.h"
#include "net/exchange.h"
#include "net/fault.h"
#include "net/pool.h"
#include "url/url.h"

namespace quorrel {

// Sends the GET for `url` on `conn` and reads the response head. A failure
// before any answer arrived may try again on a fresh connection.
asio::awaitable<std::expected<Exchange, Fault>> h1_exchange(
    std::shared_ptr<Job> job, std::shared_ptr<Connection> conn, const Url& url,
    const std::optional<std::string>& referer, const std::optional<std::string>& authorization);

// Reads the response's body into `out`; the connection goes back to `pool`
// when it may serve another request, and is closed otherwise.
asio::awaitable<std::expected<void, Fault>> h1_body(std::shared_ptr<Job> job, Response response,
                                                    ByteBuffer& out, ConnectionPool& pool);

// Leaves an unread body: the connection is kept only when nothing of the
// response is left to come.
void h1_abandon(Response response, ConnectionPool& pool);

// Drops a redirect's body without waiting for it: the connection is kept
// for a later hop only when its small body has already arrived in full.
void h1_discard_redirect_body(Response response, ConnectionPool& pool);

}  // namespace quorrel
