/*
 * Builds one connection as a single coroutine: name lookup, TCP race, then the byte-stream layers
 * that the URL and its proxy call for. Two parties can cut it short from outside, the connect
 * timer through Attempt and the main thread through Job. Both work by stopping the lookup, race or
 * socket in use, which the coroutine sees as an ordinary error. So after each such wait it asks
 * interrupted() before it looks at the step's own result.
 */
#include "net/connector.h"

#include <cstring>
#include <string>

#include "net/client_texts.h"
#include "net/tcp_race.h"
#include "net/tunnel.h"
#include "tls/tls_stream.h"

namespace quorrel {

namespace text = client_text;
using asio::awaitable;
using asio::ip::tcp;

namespace {

// What a TLS session with a proxy offers: the CONNECT request and forwarded
// requests are HTTP/1.1, whatever the destination later speaks.
constexpr unsigned char PROXY_ALPN[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};

// The TLS category has to be handled before io_failure_of, which would word the same code as a
// failure after the handshake.
CauseLink handshake_failure(SSL* ssl, const asio::error_code& ec) {
  // The end of the connection may follow a rejected certificate or an
  // alert; the TLS side tells which.
  if (is_eof(ec)) return tls_handshake_failure_text(ssl, 0);
  if (ec.category() == asio::error::get_ssl_category())
    return tls_handshake_failure_text(ssl, static_cast<unsigned long>(ec.value()));
  return io_failure_of(ec);
}

// Puts TLS on top of `conn`'s stack.
TlsStream& push_tls(Connection& conn, SSL_CTX* ctx) {
  // The new layer must take top() before it is pushed, or it would sit on itself. Moving the
  // unique_ptr leaves the TlsStream where it is, so the returned reference holds while the layer
  // is on the stack.
  auto tls = std::make_unique<TlsStream>(ctx, conn.top());
  TlsStream& stream = *tls;
  conn.push(std::move(tls));
  return stream;
}

}  // namespace

// The connect time limit's state, shared with its timer.
struct Connector::Attempt {
  bool timed_out = false;
  bool done = false;
  // The TCP connects while they race.
  std::shared_ptr<TcpRace> race;

  // Why the attempt must end now, if it must.
  std::optional<Fault> interrupted(const Job& job) const {
    // An abort outranks a timeout, since nobody reads an aborted job's fault.
    if (job.aborted) return aborted_fault();
    if (timed_out) return connect_fault({std::string(text::TIMED_OUT)});
    return std::nullopt;
  }
};

awaitable<std::expected<Connector::Connected, Fault>> Connector::connect(std::shared_ptr<Job> job,
                                                                         const Url& url) {
  auto attempt = std::make_shared<Attempt>();
  auto conn = std::make_shared<Connection>(io_);
  conn->origin = url.origin();
  const ProxyEntry* proxy = profile_.proxies.proxy_for(url);
  const bool destination_tls = url.scheme == "https";
  auto lookup = std::make_shared<Lookup>();
  // Set before the first co_await, so that abort() can reach both from the start.
  job->lookup = lookup;
  job->conn = conn;

  asio::steady_timer limit(io_, profile_.connect_time_limit);
  limit.async_wait([attempt, lookup, conn](const asio::error_code& ec) {
    // Cancelling cannot recall a handler that is already queued with a clear `ec`; `done` stops
    // that one from closing a connection already handed to the caller.
    if (ec || attempt->done) return;
    attempt->timed_out = true;
    lookup->abandon();
    if (attempt->race) attempt->race->stop();
    conn->close();
  });
  // Runs on every co_return, success included. Declared after `limit`, it is destroyed first, so
  // its timer reference is still valid.
  struct Disarm {
    std::shared_ptr<Attempt> a;
    asio::steady_timer& t;
    ~Disarm() {
      a->done = true;
      t.cancel();
    }
  } disarm{attempt, limit};

  // With a proxy, only the proxy's name is looked up here.
  const std::string host = proxy ? proxy->host_for_connect() : url.host_for_connect();
  const std::uint16_t port = proxy ? proxy->port : url.effective_port();
  asio::error_code ec;
  const auto endpoints = co_await lookups_.look_up(lookup, host, std::to_string(port), ec);
  job->lookup.reset();
  if (auto f = attempt->interrupted(*job)) co_return std::unexpected(std::move(*f));
  if (ec)
    co_return std::unexpected(connect_fault({std::string(text::DNS), io_failure_of(ec)}));
  if (auto f = co_await connect_tcp(*conn, endpoints, job, *attempt))
    co_return std::unexpected(std::move(*f));
  conn->push(std::make_unique<TcpStream>(conn->socket));

  if (proxy) {
    if (proxy->scheme == "https") {
      TlsStream& tls = push_tls(*conn, ssl_);
      // Must precede the handshake, whose first message carries the ALPN list.
      SSL_set_alpn_protos(tls.native_handle(), PROXY_ALPN, sizeof PROXY_ALPN);
      if (auto f = co_await tls_handshake(tls, host, job, *attempt))
        co_return std::unexpected(std::move(*f));
    }
    if (destination_tls) {
      auto tunnel = co_await open_tunnel(*conn, url, *proxy);
      if (auto f = attempt->interrupted(*job)) co_return std::unexpected(std::move(*f));
      if (!tunnel) co_return std::unexpected(connect_fault(std::move(tunnel.error())));
    } else {
      conn->forward_proxy = true;
      conn->proxy_authorization = proxy->authorization();
    }
  }
  Connected connected{conn, false};
  if (destination_tls) {
    // Through an https proxy, TLS with the destination runs inside TLS
    // with the proxy.
    TlsStream& tls = push_tls(*conn, ssl_);
    SSL* ssl = tls.native_handle();
    if (auto f = co_await tls_handshake(tls, url.host_for_connect(), job, *attempt))
      co_return std::unexpected(std::move(*f));
    const unsigned char* proto = nullptr;
    unsigned int proto_len = 0;
    SSL_get0_alpn_selected(ssl, &proto, &proto_len);
    // The name has a length and no terminator. "h2" gives 2 and matches; "http/1.1" gives 8, and
    // no ALPN answer gives 0, so both leave HTTP/1.1 without reaching memcmp.
    connected.h2 = proto_len == 2 && std::memcmp(proto, "h2", 2) == 0;
  }
  co_return connected;
}

awaitable<std::optional<Fault>> Connector::connect_tcp(
    Connection& conn, const tcp::resolver::results_type& endpoints,
    const std::shared_ptr<Job>& job, Attempt& attempt) {
  std::vector<tcp::endpoint> addresses;
  addresses.reserve(endpoints.size());
  for (const auto& entry : endpoints) addresses.push_back(entry.endpoint());
  auto race = std::make_shared<TcpRace>(io_, std::move(addresses));
  // Shared with both the timer and the job, so either can stop the race; both references are
  // dropped once it is over.
  attempt.race = race;
  job->race = race;
  auto won = co_await race->run(conn.socket);
  attempt.race.reset();
  job->race.reset();
  if (auto f = attempt.interrupted(*job)) co_return std::move(*f);
  if (!won) co_return connect_fault(std::move(won.error()));
  co_return std::nullopt;
}

awaitable<std::optional<Fault>> Connector::tls_handshake(TlsStream& stream,
                                                         const std::string& host,
                                                         const std::shared_ptr<Job>& job,
                                                         const Attempt& attempt) {
  SSL* ssl = stream.native_handle();
  asio::error_code not_ip;
  // The parsed address is discarded: only whether `host` is an IP literal matters. A DNS name sets
  // `not_ip`, so prepare_tls_session gets false.
  asio::ip::make_address(host, not_ip);
  if (auto prepared = prepare_tls_session(ssl, host, !not_ip); !prepared)
    co_return connect_fault({prepared.error()});
  asio::error_code ec;
  co_await stream.handshake(ec);
  if (auto f = attempt.interrupted(*job)) co_return std::move(*f);
  if (ec) co_return connect_fault({handshake_failure(ssl, ec)});
  co_return std::nullopt;
}

}  // namespace quorrel
