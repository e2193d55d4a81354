#pragma once
// Makes connections: the name lookup, TCP, and the layers a destination
// needs (TLS with an https proxy, the CONNECT tunnel, TLS with an https
// destination), all within the connect time limit.

#include <asio.hpp>

#include <expected>
#include <memory>

#include "net/exchange.h"
#include "net/fault.h"
#include "net/http_client.h"
#include "net/lookup.h"
#include "tls/tls_context.h"
#include "url/url.h"

namespace quorrel {

class TlsStream;

class Connector {
 public:
  // `profile` and `ssl` must outlive the connector.
  Connector(asio::io_context& io, const ClientProfile& profile, SSL_CTX* ssl, Lookups& lookups)
      : io_(io), profile_(profile), ssl_(ssl), lookups_(lookups) {}

  struct Connected {
    std::shared_ptr<Connection> conn;
    // Whether the destination chose HTTP/2 (ALPN "h2").
    bool h2 = false;
  };

  // A new connection for `url`. When a proxy applies, it is reached
  // instead of the origin: an https destination through a CONNECT tunnel,
  // with TLS inside it; an http destination by sending the requests to the
  // proxy. The job holds the lookup and the connection meanwhile.
  asio::awaitable<std::expected<Connected, Fault>> connect(std::shared_ptr<Job> job,
                                                           const Url& url);

 private:
  struct Attempt;
  // The TLS handshake with `host` (the destination, or an https proxy) on
  // the top layer of the stack, `stream`.
  asio::awaitable<std::optional<Fault>> tls_handshake(TlsStream& stream, const std::string& host,
                                                      const std::shared_ptr<Job>& job,
                                                      const Attempt& attempt);
  // Races the TCP connects to `endpoints` (net/tcp_race.h); the winner
  // becomes `conn`'s socket.
  asio::awaitable<std::optional<Fault>> connect_tcp(
      Connection& conn, const asio::ip::tcp::resolver::results_type& endpoints,
      const std::shared_ptr<Job>& job, Attempt& attempt);

  asio::io_context& io_;
  const ClientProfile& profile_;
  SSL_CTX* ssl_;
  Lookups& lookups_;
};

}  // namespace quorrel
