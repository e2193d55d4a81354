#pragma once
// The CONNECT tunnel through a proxy.

#include <asio.hpp>

#include <expected>
#include <vector>

#include "errors/http_failure.h"
#include "net/connection.h"
#include "net/proxy.h"
#include "url/url.h"

namespace quorrel {

// Asks the proxy at the top of `conn`'s stack for a tunnel to the
// destination of `url`. The reply is read by itself, not by the HTTP/1.1
// response parser: only its status line and the end of its head matter,
// and the head must fit in TUNNEL_REPLY_LIMIT bytes. Fails with the
// tunnel's cause chain (to go under "error trying to connect").
asio::awaitable<std::expected<void, std::vector<CauseLink>>> open_tunnel(Connection& conn,
                                                                         const Url& url,
                                                                         const ProxyEntry& proxy);

}  // namespace quorrel
