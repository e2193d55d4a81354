// The HTTP client engine. The calling thread hands each request to a worker
// thread that runs an Asio event loop, then waits on a one-shot reply until
// the request's deadline; the worker does all network work with coroutines.
// Everything inside the engine (connections, the idle pool, the response
// whose body is still unread) belongs to the worker; only jobs and replies
// cross between the threads.

#include "net/http_client.h"

#include <asio.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "errors/internal_fault.h"
#include "net/client_socket.h"
#include "net/client_texts.h"
#include "net/h2_session.h"
#include "net/http1.h"
#include "net/proxy.h"
#include "product/build_settings.h"
#include "text/utf16.h"
#include "tls/tls_context.h"
#include "tls/tls_stream.h"
#include "url/credentials.h"
#include "url/url.h"

namespace quorrel {
namespace {

namespace text = client_text;

using asio::awaitable;
using asio::ip::tcp;
// Reads of framing and heads go through a connection buffer of this size;
// body bytes of known extent go straight into the caller's buffer, up to
// DIRECT_READ at a time.
constexpr std::size_t READ_CHUNK = 64 * 1024;
constexpr std::size_t DIRECT_READ = 1024 * 1024;
// A TLS read that finds its records already arrived completes without a
// trip through the event loop; a reader that keeps finding them lets the
// loop's other work run after this many bytes.
constexpr std::size_t YIELD_EVERY = 1024 * 1024;
// The HTTP/2 reader wakes the frame writer (window updates) and the
// coroutines waiting on the connection after this many bytes, and before it
// waits for the network.
constexpr std::size_t H2_WAKE_EVERY = 256 * 1024;
// A redirect's body is read and dropped to keep its connection only when it
// is at most this large; otherwise the connection is closed.
constexpr std::uint64_t REDIRECT_DRAIN_LIMIT = 64 * 1024;
// Sends of one request again after an HTTP/2 refusal (REFUSED_STREAM, or a
// GOAWAY NO_ERROR that left the stream unprocessed).
constexpr int H2_MAX_RESENDS = 2;
// The reply to a CONNECT request must end its head within this many bytes.
constexpr std::size_t TUNNEL_REPLY_LIMIT = 8192;
// What a TLS session with a proxy offers: the CONNECT request and forwarded
// requests are HTTP/1.1, whatever the destination later speaks.
constexpr unsigned char PROXY_ALPN[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};

auto with_ec(asio::error_code& ec) {
  return asio::redirect_error(asio::use_awaitable, ec);
}

IoFailure io_failure_of(const asio::error_code& ec) {
  if (ec.category() == asio::system_category())
    return IoFailure::from_system_code(static_cast<std::int32_t>(ec.value()));
  // TLS failures after the handshake (an alert, a record that cannot be
  // decrypted) read as TLS texts under "connection error".
  if (ec.category() == asio::error::get_ssl_category())
    return IoFailure::wrapped(IoKind::InvalidData,
                              tls_error_text(static_cast<unsigned long>(ec.value())));
  // Name lookup codes of POSIX systems (netdb and getaddrinfo codes) are not
  // system error numbers; Asio's text for them stands in for a system
  // message. On Windows every lookup failure is a Winsock code.
  return IoFailure::fixed(IoKind::Uncategorized, ec.message());
}

// Building the client failed because the system refused something (a
// handle, a thread): a builder error with the code as its category reads
// it (a thread that cannot start reports a C library errno value).
HttpFailure builder_failure(const std::system_error& e) {
  return HttpFailure{
      HttpFailureKind::Builder, std::nullopt, 0, {IoFailure::from_error_code(e.code())}};
}

bool is_eof(const asio::error_code& ec) {
  return ec == asio::error::eof || ec == asio::ssl::error::stream_truncated;
}

// Whether a proxy's reply to CONNECT, of which only `head` has arrived, may
// still turn out to start with a status line that decides the tunnel.
bool tunnel_status_may_follow(std::string_view head) {
  for (std::string_view line : {"HTTP/1.1 200", "HTTP/1.0 200", "HTTP/1.1 407", "HTTP/1.0 407"}) {
    if (line.starts_with(head)) return true;
  }
  return false;
}

bool is_redirect_status(std::uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A failure inside the engine before the URL is attached. `retry_fresh`: the
// request failed on a kept-alive connection before any answer arrived, so a
// fresh connection may try again. `resend`: an HTTP/2 refusal.
struct Fault {
  HttpFailureKind kind = HttpFailureKind::Request;
  std::vector<CauseLink> cause;
  bool retry_fresh = false;
  bool resend = false;
  bool aborted = false;  // the job was abandoned; nobody reads this
};

Fault request_fault(std::vector<CauseLink> cause) {
  return Fault{HttpFailureKind::Request, std::move(cause)};
}
Fault connect_fault(std::vector<CauseLink> cause) {
  std::vector<CauseLink> chain;
  chain.reserve(cause.size() + 1);
  chain.emplace_back(std::string(text::CONNECT));
  std::move(cause.begin(), cause.end(), std::back_inserter(chain));
  return request_fault(std::move(chain));
}
Fault body_fault(CauseLink inner) {
  return Fault{HttpFailureKind::Body,
               {std::string(text::READING_BODY), std::move(inner)}};
}
Fault aborted_fault() {
  Fault f;
  f.aborted = true;
  return f;
}

// One connection (plain TCP or TLS) with the state of its protocol.
struct Connection {
  explicit Connection(asio::io_context& io) : socket(io), notify(io), idle(io) {
    notify.expires_at(asio::steady_timer::time_point::max());
  }

  void close() {
    if (closed) return;
    closed = true;
    asio::error_code ignored;
    socket.close(ignored);
    idle.cancel();
    pulse();
  }
  // Wakes every coroutine waiting for news of this connection.
  void pulse() { notify.cancel(); }

  bool usable() const {
    if (closed) return false;
    if (!h2) return true;
    // A connection at the server's stream limit is no use to the next
    // request: a new connection serves it at once.
    return !reader_done && session != nullptr && session->can_open_stream() &&
           !session->at_stream_limit();
  }

  // Starts TLS on the socket, with the destination or an https proxy.
  TlsStream& start_tls(SSL_CTX* ctx) {
    transport = std::make_unique<TcpTransport>(socket);
    tls = std::make_unique<TlsStream>(ctx, *transport);
    return *tls;
  }

  // Destroyed in the reverse order: each layer uses the one above it.
  tcp::socket socket;
  std::unique_ptr<TcpTransport> transport;
  std::unique_ptr<TlsStream> tls;
  // Set after a tunnel through an https proxy; then all traffic goes
  // through it.
  std::unique_ptr<TlsStream> inner;
  std::string origin;
  // A plain http destination through a proxy: requests name the whole URL
  // and carry the proxy's credentials.
  bool forward_proxy = false;
  std::optional<std::string> proxy_authorization;
  bool h2 = false;
  bool closed = false;
  // HTTP/1.1: bytes received beyond the current head or body.
  std::vector<std::uint8_t> leftover;
  // HTTP/2: the session, whether its writer runs, and how its reader ended.
  std::unique_ptr<H2Session> session;
  bool writing = false;
  bool reader_done = false;
  std::optional<asio::error_code> io_error;
  asio::steady_timer notify;
  asio::steady_timer idle;
  std::uint64_t idle_generation = 0;
  // Bytes read since the reader last let the event loop run.
  std::size_t unyielded = 0;
};

// Reads what has arrived on `c`; `before_wait`, when given, runs before the
// read waits for the network.
awaitable<std::size_t> read_some(Connection& c, asio::mutable_buffer b, asio::error_code& ec,
                                 const std::function<void()>* before_wait = nullptr) {
  std::size_t n = 0;
  if (c.inner || c.tls) {
    n = co_await (c.inner ? *c.inner : *c.tls).read_some(b, ec, before_wait);
    c.unyielded += n;
    if (c.unyielded >= YIELD_EVERY) {
      c.unyielded = 0;
      co_await asio::post(c.socket.get_executor(), asio::use_awaitable);
    }
  } else {
    if (before_wait != nullptr && *before_wait) (*before_wait)();
    n = co_await c.socket.async_read_some(b, with_ec(ec));
  }
  co_return n;
}

// Reads what has already arrived on `c` without waiting for the network;
// asio::error::would_block when nothing has.
std::size_t read_arrived(Connection& c, asio::mutable_buffer b, asio::error_code& ec) {
  if (c.inner || c.tls) return (c.inner ? *c.inner : *c.tls).read_now(b.data(), b.size(), ec);
  const std::size_t available = c.socket.available(ec);
  if (ec) return 0;
  if (available == 0) {
    ec = asio::error::would_block;
    return 0;
  }
  return c.socket.read_some(asio::buffer(b.data(), std::min(b.size(), available)), ec);
}

awaitable<void> write_all(Connection& c, asio::const_buffer b, asio::error_code& ec) {
  if (c.inner || c.tls) {
    co_await (c.inner ? *c.inner : *c.tls).write_all(b, ec);
  } else {
    co_await asio::async_write(c.socket, b, with_ec(ec));
  }
}

// One name lookup, run on a thread of its own that the engine can walk
// away from: getaddrinfo cannot be interrupted, and neither the connect
// time limit, nor a deadline, nor the client's release may wait for a
// lookup that hangs. The thread reports back only while the lookup is
// wanted; once abandoned, what it finds is dropped with it.
struct Lookup {
  std::mutex mutex;
  bool abandoned = false;  // guarded by mutex
  bool arrived = false;    // guarded by mutex
  asio::error_code ec;
  tcp::resolver::results_type results;
  // The wait of the coroutine that asked (worker thread only).
  asio::steady_timer* waiter = nullptr;

  // Worker thread only: the coroutine that asked goes on at once.
  void abandon() {
    {
      std::lock_guard lock(mutex);
      abandoned = true;
    }
    if (waiter != nullptr) waiter->cancel();
  }
};

// What the main thread abandons at a deadline: the job's lookup and
// connection, so that its coroutine ends at its next step.
struct Job {
  bool aborted = false;
  std::shared_ptr<Lookup> lookup;
  std::shared_ptr<Connection> conn;

  void abort() {
    aborted = true;
    if (lookup) lookup->abandon();
    if (conn) conn->close();
  }
};

// getaddrinfo for `host` and the numeric `service` over TCP, its failure
// translated as the event loop's own resolver would.
void run_lookup(const std::string& host, const std::string& service, asio::error_code& ec,
                tcp::resolver::results_type& results) {
  asio::detail::addrinfo_type hints{};
  hints.ai_flags = static_cast<int>(tcp::resolver::numeric_service);
  hints.ai_family = ASIO_OS_DEF(AF_UNSPEC);
  hints.ai_socktype = tcp::v4().type();
  hints.ai_protocol = tcp::v4().protocol();
  asio::detail::addrinfo_type* info = nullptr;
  asio::detail::socket_ops::getaddrinfo(host.c_str(), service.c_str(), hints, &info, ec);
  if (!ec) results = tcp::resolver::results_type::create(info, host, service);
  if (info != nullptr) asio::detail::socket_ops::freeaddrinfo(info);
}

// The response of the last send(), whose body read_body() may read.
struct Response {
  std::shared_ptr<Connection> conn;
  BodyPlan plan;            // HTTP/1.1
  std::int32_t stream = 0;  // HTTP/2
};

struct Exchange {
  std::uint16_t status = 0;
  std::optional<std::string> location, content_type;
  std::optional<std::uint64_t> content_length;
  Response response;
};

using HeadReply = std::promise<std::expected<ResponseHead, HttpFailure>>;
using BodyReply = std::promise<std::expected<void, HttpFailure>>;

class Engine {
 public:
  Engine(ClientProfile profile, UniqueSslCtx ctx)
      : profile_(std::move(profile)), ssl_(std::move(ctx)), work_(io_.get_executor()) {}

  asio::io_context& io() { return io_; }

  // `url` comes without its credentials; `authorization` carries them.
  void start_send(std::shared_ptr<Job> job, Url url, std::optional<std::string> authorization,
                  std::shared_ptr<HeadReply> reply) {
    asio::co_spawn(
        io_, run_send(std::move(job), std::move(url), std::move(authorization), std::move(reply)),
        on_done);
  }

  void start_body(std::shared_ptr<Job> job, ByteBuffer* out, std::shared_ptr<BodyReply> reply) {
    asio::co_spawn(io_, run_body(std::move(job), out, std::move(reply)), on_done);
  }

  // The main thread gave up on `job`: what it holds is closed, and a
  // response it left behind is never read.
  void abort_job(const std::shared_ptr<Job>& job) {
    if (current_ && current_->conn == job->conn) current_.reset();
    job->abort();
  }

  // Closes every connection and ends the loop; runs on the worker. Lookups
  // still running are left to finish on their own.
  void shut_down() {
    for (const std::weak_ptr<Lookup>& l : lookups_)
      if (auto lookup = l.lock()) lookup->abandon();
    lookups_.clear();
    for (auto& [origin, conn] : idle_) conn->close();
    idle_.clear();
    if (current_) current_->conn->close();
    current_.reset();
    work_.reset();
    io_.stop();
  }

 private:
  // An exception escaping a coroutine can only be memory exhaustion or a
  // broken invariant; neither is a request failure.
  static void on_done(std::exception_ptr e) {
    if (e) internal_fault("http client worker failed");
  }

  awaitable<void> run_send(std::shared_ptr<Job> job, Url url,
                           std::optional<std::string> authorization,
                           std::shared_ptr<HeadReply> reply) {
    abandon_current();
    const std::string requested = url.serialize();
    auto result = co_await follow(job, std::move(url), std::move(authorization));
    if (job->aborted) co_return;
    if (!result) {
      HttpFailure failure{result.error().kind, requested, 0, std::move(result.error().cause)};
      reply->set_value(std::unexpected(std::move(failure)));
      co_return;
    }
    reply->set_value(std::move(*result));
  }

  // Sends the request and follows redirects; the final response stays in
  // current_.
  // `authorization` is the Basic credentials taken out of `url`, if any; each
  // hop sends only those of its own URL.
  awaitable<std::expected<ResponseHead, Fault>> follow(std::shared_ptr<Job> job, Url url,
                                                       std::optional<std::string> authorization) {
    std::optional<std::string> referer;
    int redirects = 0;
    int resends = 0;
    for (;;) {
      auto exchanged = co_await exchange(job, url, referer, authorization, resends);
      if (!exchanged) co_return std::unexpected(std::move(exchanged.error()));
      Exchange& ex = *exchanged;
      if (is_redirect_status(ex.status) && ex.location) {
        std::optional<Url> target;
        if (is_valid_utf8(*ex.location)) target = resolve_url(url, *ex.location);
        if (target) {
          discard_redirect_body(std::move(ex.response));
          if (++redirects >= profile_.redirect_limit)
            co_return std::unexpected(Fault{HttpFailureKind::Redirect, {std::string(text::TOO_MANY_REDIRECTS)}});
          // A hop from https to plain http is refused like a foreign scheme:
          // what is downloaded gets run, and no hop after TLS may be
          // unauthenticated.
          if (!target->is_http_or_https() || (url.scheme == "https" && target->scheme == "http"))
            co_return std::unexpected(
                Fault{HttpFailureKind::Builder, {std::string(text::SCHEME_NOT_ALLOWED)}});
          referer = url.serialize_without_fragment_and_credentials();
          authorization = take_url_credentials(*target);
          url = std::move(*target);
          continue;
        }
      }
      ResponseHead head;
      head.status = ex.status;
      head.final_url = url.serialize();
      head.content_type = std::move(ex.content_type);
      head.content_length = ex.content_length;
      current_ = std::move(ex.response);
      co_return head;
    }
  }

  // One request/response exchange on a kept-alive or new connection.
  awaitable<std::expected<Exchange, Fault>> exchange(
      std::shared_ptr<Job> job, const Url& url, const std::optional<std::string>& referer,
      const std::optional<std::string>& authorization, int& resends) {
    for (;;) {
      std::shared_ptr<Connection> conn = take_idle(url.origin());
      const bool reused = conn != nullptr;
      if (!conn) {
        auto connected = co_await connect(job, url);
        if (!connected) co_return std::unexpected(std::move(connected.error()));
        conn = std::move(*connected);
      }
      job->conn = conn;
      // (No co_await inside ?: here: GCC 12 mishandles the operands' lifetimes.)
      std::expected<Exchange, Fault> result;
      if (conn->h2) {
        result = co_await h2_exchange(job, conn, url, referer, authorization);
      } else {
        result = co_await h1_exchange(job, conn, url, referer, authorization);
      }
      if (job->aborted) co_return std::unexpected(aborted_fault());
      if (result) co_return result;
      conn->close();
      if (result.error().retry_fresh && reused) continue;
      if (result.error().resend && resends < H2_MAX_RESENDS) {
        ++resends;
        continue;
      }
      co_return result;
    }
  }

  // Looks `host` up on a thread of its own and waits for the answer, or
  // until `lookup` is abandoned (then `ec` is operation_aborted).
  awaitable<tcp::resolver::results_type> look_up(std::shared_ptr<Lookup> lookup, std::string host,
                                                 std::string service, asio::error_code& ec) {
    asio::steady_timer wait(io_, asio::steady_timer::time_point::max());
    lookup->waiter = &wait;
    lookups_.push_back(lookup);
    bool answered_here = false;
    try {
      std::thread([lookup, host, service, executor = io_.get_executor()] {
        asio::error_code found_ec;
        tcp::resolver::results_type found;
        run_lookup(host, service, found_ec, found);
        std::lock_guard lock(lookup->mutex);
        if (lookup->abandoned) return;
        lookup->ec = found_ec;
        lookup->results = std::move(found);
        lookup->arrived = true;
        // The engine abandons every lookup under this lock before its
        // event loop goes away, so the loop is still there.
        asio::post(executor, [lookup] {
          if (lookup->waiter != nullptr) lookup->waiter->cancel();
        });
      }).detach();
    } catch (const std::system_error&) {
      // No thread to be had: the lookup runs here, and cannot be walked
      // away from.
      run_lookup(host, service, lookup->ec, lookup->results);
      std::lock_guard lock(lookup->mutex);
      lookup->arrived = true;
      answered_here = true;
    }
    // An answer from the thread, however soon, wakes the wait: its post
    // cannot run before this coroutine suspends.
    if (!answered_here) {
      asio::error_code ignored;
      co_await wait.async_wait(with_ec(ignored));
    }
    lookup->waiter = nullptr;
    std::erase_if(lookups_, [&](const std::weak_ptr<Lookup>& l) {
      return l.expired() || l.lock() == lookup;
    });
    std::lock_guard lock(lookup->mutex);
    if (!lookup->arrived) {
      ec = asio::error::operation_aborted;
      co_return tcp::resolver::results_type();
    }
    ec = lookup->ec;
    co_return std::move(lookup->results);
  }

  // Resolves, connects to each address in turn, and makes the TLS
  // handshake, all within the connect time limit. When a proxy applies, it
  // is reached instead of the origin: an https destination through a
  // CONNECT tunnel, with TLS inside it; an http destination by sending the
  // requests to the proxy.
  awaitable<std::expected<std::shared_ptr<Connection>, Fault>> connect(std::shared_ptr<Job> job,
                                                                       const Url& url) {
    struct Attempt {
      bool timed_out = false;
      bool done = false;
    };
    auto attempt = std::make_shared<Attempt>();
    auto conn = std::make_shared<Connection>(io_);
    conn->origin = url.origin();
    const ProxyEntry* proxy = profile_.proxies.proxy_for(url);
    const bool destination_tls = url.scheme == "https";
    auto lookup = std::make_shared<Lookup>();
    job->lookup = lookup;
    job->conn = conn;

    asio::steady_timer limit(io_, profile_.connect_time_limit);
    limit.async_wait([attempt, lookup, conn](const asio::error_code& ec) {
      if (ec || attempt->done) return;
      attempt->timed_out = true;
      lookup->abandon();
      conn->close();
    });
    struct Disarm {
      std::shared_ptr<Attempt> a;
      asio::steady_timer& t;
      ~Disarm() {
        a->done = true;
        t.cancel();
      }
    } disarm{attempt, limit};

    auto interrupted = [&]() -> std::optional<Fault> {
      if (job->aborted) return aborted_fault();
      if (attempt->timed_out) return connect_fault({std::string(text::TIMED_OUT)});
      return std::nullopt;
    };

    const std::string host = proxy ? proxy->host_for_connect() : url.host_for_connect();
    const std::uint16_t port = proxy ? proxy->port : url.effective_port();
    asio::error_code ec;
    const auto endpoints = co_await look_up(lookup, host, std::to_string(port), ec);
    job->lookup.reset();
    if (auto f = interrupted()) co_return std::unexpected(std::move(*f));
    if (ec) co_return std::unexpected(connect_fault({std::string(text::DNS), io_failure_of(ec)}));

    tcp::socket& socket = conn->socket;
    std::optional<asio::error_code> last_error;
    bool connected = false;
    for (const auto& entry : endpoints) {
      const tcp::endpoint endpoint = entry.endpoint();
      auto handle = open_tcp_socket(endpoint.protocol() == tcp::v6());
      if (!handle) {
        co_return std::unexpected(connect_fault(
            {std::string(text::TCP_OPEN), IoFailure::from_system_code(handle.error())}));
      }
      asio::error_code assign_ec;
      socket.assign(endpoint.protocol(), static_cast<tcp::socket::native_handle_type>(*handle),
                    assign_ec);
      if (assign_ec) {
        close_tcp_socket(*handle);
        co_return std::unexpected(
            connect_fault({std::string(text::TCP_OPEN), io_failure_of(assign_ec)}));
      }
      co_await socket.async_connect(endpoint, with_ec(ec));
      if (auto f = interrupted()) co_return std::unexpected(std::move(*f));
      if (!ec) {
        connected = true;
        break;
      }
      last_error = ec;
      asio::error_code ignored;
      socket.close(ignored);
    }
    if (!connected) {
      if (!last_error) {
        co_return std::unexpected(
            connect_fault({std::string(text::TCP_CONNECT),
                           IoFailure::fixed(IoKind::NetworkUnreachable, std::string(text::NETWORK_UNREACHABLE))}));
      }
      co_return std::unexpected(
          connect_fault({std::string(text::TCP_CONNECT), io_failure_of(*last_error)}));
    }
    asio::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);

    if (proxy) {
      if (proxy->scheme == "https") {
        TlsStream& tls = conn->start_tls(ssl_.get());
        SSL_set_alpn_protos(tls.native_handle(), PROXY_ALPN, sizeof PROXY_ALPN);
        if (auto f = co_await tls_handshake(tls, host, interrupted))
          co_return std::unexpected(std::move(*f));
      }
      if (destination_tls) {
        auto tunnel = co_await open_tunnel(*conn, url, *proxy);
        if (auto f = interrupted()) co_return std::unexpected(std::move(*f));
        if (!tunnel) co_return std::unexpected(connect_fault(std::move(tunnel.error())));
      } else {
        conn->forward_proxy = true;
        conn->proxy_authorization = proxy->authorization();
      }
    }
    if (destination_tls) {
      // Through an https proxy, TLS with the destination runs inside TLS
      // with the proxy.
      if (conn->tls)
        conn->inner = std::make_unique<TlsStream>(ssl_.get(), *conn->tls);
      TlsStream& tls = conn->inner ? *conn->inner : conn->start_tls(ssl_.get());
      SSL* ssl = tls.native_handle();
      if (auto f = co_await tls_handshake(tls, url.host_for_connect(), interrupted))
        co_return std::unexpected(std::move(*f));
      const unsigned char* proto = nullptr;
      unsigned int proto_len = 0;
      SSL_get0_alpn_selected(ssl, &proto, &proto_len);
      conn->h2 = proto_len == 2 && std::memcmp(proto, "h2", 2) == 0;
    }
    if (conn->h2) {
      auto session = H2Session::create();
      if (!session)
        co_return std::unexpected(request_fault({std::string(text::HTTP2), session.error()}));
      conn->session = std::move(*session);
      asio::co_spawn(io_, h2_reader(conn), on_done);
      h2_flush(conn);
    }
    co_return conn;
  }

  // The TLS handshake with `host` (the destination, or an https proxy) on
  // one of the connection's TLS layers.
  template <typename Interrupted>
  awaitable<std::optional<Fault>> tls_handshake(TlsStream& stream, const std::string& host,
                                                Interrupted& interrupted) {
    SSL* ssl = stream.native_handle();
    asio::error_code not_ip;
    asio::ip::make_address(host, not_ip);
    if (auto prepared = prepare_tls_session(ssl, host, !not_ip); !prepared)
      co_return connect_fault({prepared.error()});
    asio::error_code ec;
    co_await stream.handshake(ec);
    if (auto f = interrupted()) co_return std::move(*f);
    if (ec) co_return connect_fault({handshake_failure(ssl, ec)});
    co_return std::nullopt;
  }

  // Where the tunnel reply's head ends: just after its first empty line,
  // or npos. Lines may end in a bare LF, as the HTTP/1.1 reader allows in a
  // server's head; a proxy that ends them so has ended its reply, and
  // waiting for a CRLF pair would only run into the connect time limit.
  static std::size_t tunnel_head_end(std::string_view head) {
    for (std::size_t i = head.find('\n'); i != std::string_view::npos; i = head.find('\n', i + 1)) {
      std::size_t next = i + 1;
      if (next < head.size() && head[next] == '\r') ++next;
      if (next < head.size() && head[next] == '\n') return next + 1;
    }
    return std::string_view::npos;
  }

  // Asks the proxy on `conn` for a tunnel to the destination of `url`. The
  // reply is read by itself, not by the HTTP/1.1 response parser: only its
  // status line and the end of its head matter, and the head must fit in
  // TUNNEL_REPLY_LIMIT bytes. Fails with the tunnel's cause chain.
  static awaitable<std::expected<void, std::vector<CauseLink>>> open_tunnel(
      Connection& conn, const Url& url, const ProxyEntry& proxy) {
    const std::string target = url.host + ":" + std::to_string(url.effective_port());
    const std::optional<std::string> authorization = proxy.authorization();
    const std::string request = http1_connect_head(
        target, authorization ? std::optional<std::string_view>(*authorization) : std::nullopt);
    asio::error_code ec;
    co_await write_all(conn, asio::buffer(request), ec);
    if (ec) co_return std::unexpected(std::vector<CauseLink>{io_failure_of(ec)});

    auto fail = [](std::string_view cause) {
      return std::unexpected(std::vector<CauseLink>{std::string(cause)});
    };
    std::vector<char> reply(TUNNEL_REPLY_LIMIT);
    std::size_t filled = 0;
    for (;;) {
      if (filled == reply.size()) co_return fail(text::TUNNEL_HEAD_TOO_LONG);
      const std::size_t n =
          co_await read_some(conn, asio::buffer(reply.data() + filled, reply.size() - filled), ec);
      if (ec) {
        if (is_eof(ec)) co_return fail(text::TUNNEL_EOF);
        co_return std::unexpected(std::vector<CauseLink>{io_failure_of(ec)});
      }
      filled += n;
      const std::string_view head(reply.data(), filled);
      if (!head.starts_with("HTTP/1.1 200") && !head.starts_with("HTTP/1.0 200")) {
        // Proxies that answer in HTTP/1.0 (tinyproxy among them) ask for
        // credentials that way too; the user must learn that, not just that
        // the tunnel failed.
        if (head.starts_with("HTTP/1.1 407") || head.starts_with("HTTP/1.0 407"))
          co_return fail(text::TUNNEL_AUTHENTICATION);
        // Any other answer fails as soon as its first bytes show it, without
        // waiting for a head that may never end: a proxy address that leads
        // to another kind of server gets a banner or an alert back, not HTTP.
        if (!tunnel_status_may_follow(head)) co_return fail(text::TUNNEL_UNSUCCESSFUL);
        continue;
      }
      const std::size_t end = tunnel_head_end(head);
      if (end == std::string_view::npos) continue;
      // The destination speaks first only after the TLS client hello;
      // bytes already here cannot belong to it.
      if (end != filled) co_return fail(text::TUNNEL_UNSUCCESSFUL);
      co_return std::expected<void, std::vector<CauseLink>>{};
    }
  }

  static CauseLink handshake_failure(SSL* ssl, const asio::error_code& ec) {
    // The end of the connection may follow a rejected certificate or an
    // alert; the TLS side tells which.
    if (is_eof(ec)) return tls_handshake_failure_text(ssl, 0);
    if (ec.category() == asio::error::get_ssl_category())
      return tls_handshake_failure_text(ssl, static_cast<unsigned long>(ec.value()));
    return io_failure_of(ec);
  }

  // ---- HTTP/1.1 ----

  awaitable<std::expected<Exchange, Fault>> h1_exchange(
      std::shared_ptr<Job> job, std::shared_ptr<Connection> conn, const Url& url,
      const std::optional<std::string>& referer, const std::optional<std::string>& authorization) {
    // Through a proxy the target is the whole URL (absolute form).
    const std::string target = conn->forward_proxy
                                   ? url.serialize_without_fragment_and_credentials()
                                   : url.request_target();
    const std::string host = url.authority();
    Http1GetRequest get{target, host, std::nullopt, std::nullopt, std::nullopt};
    if (conn->proxy_authorization) get.proxy_authorization = *conn->proxy_authorization;
    if (authorization) get.authorization = *authorization;
    if (referer) get.referer = *referer;
    const std::string request = http1_get_head(get);
    conn->leftover.clear();

    asio::error_code ec;
    co_await write_all(*conn, asio::buffer(request), ec);
    if (job->aborted) co_return std::unexpected(aborted_fault());
    if (ec) {
      Fault f = request_fault({std::string(text::CONNECTION), io_failure_of(ec)});
      f.retry_fresh = true;
      co_return std::unexpected(std::move(f));
    }

    Http1HeadParser parser;
    std::vector<std::uint8_t> buffer(READ_CHUNK);
    bool received = false;
    for (;;) {
      const std::size_t n = co_await read_some(*conn, asio::buffer(buffer), ec);
      if (job->aborted) co_return std::unexpected(aborted_fault());
      if (ec) {
        Fault f = is_eof(ec)
                      ? request_fault({std::string(text::CLOSED_BEFORE_COMPLETE)})
                      : request_fault({std::string(text::CONNECTION), io_failure_of(ec)});
        f.retry_fresh = !received;
        co_return std::unexpected(std::move(f));
      }
      received = true;
      auto step = parser.feed({buffer.data(), n});
      if (!step) co_return std::unexpected(request_fault({std::move(step.error())}));
      if (step->complete) {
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
    if (plan->framing == BodyFraming::ContentLength) ex.content_length = plan->content_length;
    ex.response.conn = std::move(conn);
    ex.response.plan = *plan;
    co_return ex;
  }

  // Reads an HTTP/1.1 body into `out`; keeps the connection when it may
  // serve another request.
  awaitable<std::expected<void, Fault>> h1_body(std::shared_ptr<Job> job, Response response,
                                                ByteBuffer& out) {
    Connection& c = *response.conn;
    Http1BodyDecoder decoder(response.plan);
    if (response.plan.framing == BodyFraming::ContentLength &&
        response.plan.content_length <= SIZE_MAX - out.size())
      out.reserve(out.size() + static_cast<std::size_t>(response.plan.content_length));

    auto fail = [&](IoFailure failure) {
      c.close();
      return std::unexpected(body_fault(std::move(failure)));
    };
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
      if (limit > 0) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(limit, DIRECT_READ));
        std::span<std::uint8_t> room = out.prepare(want);
        const std::size_t n = co_await read_some(c, asio::buffer(room.data(), want), ec);
        if (job->aborted) co_return std::unexpected(aborted_fault());
        if (!ec) {
          out.commit(n);
          if (auto ok = decoder.commit_direct(n); !ok) co_return fail(std::move(ok.error()));
        }
      } else {
        scratch.resize(READ_CHUNK);
        const std::size_t n = co_await read_some(c, asio::buffer(scratch), ec);
        if (job->aborted) co_return std::unexpected(aborted_fault());
        if (!ec) {
          auto used = decoder.feed({scratch.data(), n}, out);
          if (!used) co_return fail(std::move(used.error()));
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
        if (auto ok = decoder.finish_at_eof(); !ok) co_return fail(std::move(ok.error()));
        at_eof = true;
        break;
      }
    }
    // Bytes after the body would be an answer nobody asked for.
    if (!at_eof && decoder.connection_reusable() && c.leftover.empty()) {
      put_idle(response.conn);
    } else {
      c.close();
    }
    co_return std::expected<void, Fault>{};
  }

  // ---- HTTP/2 ----

  void h2_flush(std::shared_ptr<Connection> conn) {
    if (conn->writing || conn->closed) return;
    conn->writing = true;
    asio::co_spawn(io_, h2_writer(std::move(conn)), on_done);
  }

  awaitable<void> h2_writer(std::shared_ptr<Connection> conn) {
    std::vector<std::uint8_t> out;
    for (;;) {
      out.clear();
      auto taken = conn->session->take_output(out);
      if (out.empty() || conn->closed) break;
      asio::error_code ec;
      co_await write_all(*conn, asio::buffer(out), ec);
      if (ec) {
        if (!conn->io_error) conn->io_error = ec;
        conn->close();
        break;
      }
      if (!taken) break;
    }
    conn->writing = false;
    // A session that failed or was told to go away ends once its last frames
    // (the GOAWAY among them) are out.
    if (conn->reader_done || conn->session->failure()) conn->close();
    conn->pulse();
  }

  awaitable<void> h2_reader(std::shared_ptr<Connection> conn) {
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
      const std::size_t n = co_await read_some(*conn, asio::buffer(buffer), ec, &wake);
      if (conn->closed) break;
      if (ec) {
        conn->io_error = ec;
        break;
      }
      const bool ok = conn->session->receive({buffer.data(), n}).has_value();
      if (!ok || conn->session->finished()) {
        wake();
        break;
      }
      unannounced += n;
      if (unannounced >= H2_WAKE_EVERY) {
        wake();
        co_await asio::post(io_, asio::use_awaitable);
      }
    }
    conn->reader_done = true;
    if (!conn->writing) conn->close();
    conn->pulse();
  }

  awaitable<void> wait_for_news(Connection& conn) {
    asio::error_code ignored;
    co_await conn.notify.async_wait(with_ec(ignored));
  }

  static std::string goaway_text(const H2GoAway& g) {
    std::string text = std::string(text::CONNECTION_RECEIVED) + std::string(h2_reason(g.error_code));
    if (!g.debug_data.empty()) text += " (" + h2_debug_literal(g.debug_data) + ")";
    return text;
  }

  // Why an HTTP/2 stream ended without (the rest of) its answer; nothing
  // while it is still alive.
  static std::optional<Fault> h2_stream_failure(const Connection& conn, std::int32_t id,
                                                const H2Stream& s, bool in_body) {
    const H2Session& session = *conn.session;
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
    if (s.ended || (!conn.closed && !conn.reader_done)) return std::nullopt;
    if (session.failure()) return wrap({std::string(text::HTTP2), *session.failure()});
    if (const auto& g = session.goaway()) {
      Fault f = wrap({std::string(text::HTTP2), goaway_text(*g)});
      f.resend = !in_body && g->error_code == 0 && session.unprocessed_after_goaway(id);
      return f;
    }
    if (conn.io_error && !is_eof(*conn.io_error)) {
      if (in_body) return body_fault(io_failure_of(*conn.io_error));
      // As over HTTP/1.1: a kept connection that fails before the answer
      // began (the server dropped it while it was idle) gets a new one.
      Fault f = request_fault({std::string(text::CONNECTION), io_failure_of(*conn.io_error)});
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
    std::optional<std::string_view> ref, auth;
    if (referer) ref = *referer;
    if (authorization) auth = *authorization;
    auto id =
        conn->session->submit_get(url.scheme, url.authority(), url.request_target(), ref, auth);
    if (!id) {
      // The session ended before the request could be sent: it fails as it
      // would have failed once sent. A GOAWAY read by then means the request
      // was never processed, as when the GOAWAY's last stream id is below it.
      if (const auto& failure = conn->session->failure())
        co_return std::unexpected(request_fault({std::string(text::HTTP2), *failure}));
      if (const auto& g = conn->session->goaway()) {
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
      H2Stream* s = conn->session->stream(*id);
      if (s->bad_head) {
        conn->session->cancel(*id);
        co_return std::unexpected(request_fault(
            {std::string(text::HTTP2), std::string(text::STREAM_DETECTED) + std::string(h2_reason(1))}));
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
      if (auto f = h2_stream_failure(*conn, *id, *s, false)) {
        conn->session->forget(*id);
        co_return std::unexpected(std::move(*f));
      }
      co_await wait_for_news(*conn);
    }
  }

  awaitable<std::expected<void, Fault>> h2_body(std::shared_ptr<Job> job, Response response,
                                                ByteBuffer& out) {
    Connection& c = *response.conn;
    H2Stream* s = c.session->stream(response.stream);
    if (s == nullptr) co_return std::unexpected(body_fault(std::string(text::STREAM_GONE)));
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
    } unsink{*c.session, response.stream};

    for (;;) {
      if (job->aborted) co_return std::unexpected(aborted_fault());
      s = c.session->stream(response.stream);
      if (s->ended) {
        c.session->forget(response.stream);
        put_idle(response.conn);
        co_return std::expected<void, Fault>{};
      }
      if (auto f = h2_stream_failure(c, response.stream, *s, true)) {
        c.session->forget(response.stream);
        // A stream's failure leaves the session as it was (as when an
        // unread body is dropped): it serves the next request, or is closed
        // if it cannot.
        h2_flush(response.conn);
        put_idle(response.conn);
        co_return std::unexpected(std::move(*f));
      }
      co_await wait_for_news(c);
    }
  }

  // ---- responses, pool ----

  awaitable<void> run_body(std::shared_ptr<Job> job, ByteBuffer* out,
                           std::shared_ptr<BodyReply> reply) {
    if (!current_) {
      reply->set_value(std::unexpected(HttpFailure{
          HttpFailureKind::Body, std::nullopt, 0, {std::string(text::NO_RESPONSE)}}));
      co_return;
    }
    Response response = std::move(*current_);
    current_.reset();
    job->conn = response.conn;
    std::expected<void, Fault> result;
    if (response.conn->h2) {
      result = co_await h2_body(job, response, *out);
    } else {
      result = co_await h1_body(job, response, *out);
    }
    if (result) {
      reply->set_value({});
    } else {
      reply->set_value(std::unexpected(
          HttpFailure{result.error().kind, std::nullopt, 0, std::move(result.error().cause)}));
    }
  }

  // A new request drops an unread body: HTTP/2 resets the stream and keeps
  // the session; an HTTP/1.1 connection mid-response cannot be reused.
  void abandon_current() {
    if (!current_) return;
    Response r = std::move(*current_);
    current_.reset();
    if (r.conn->h2) {
      r.conn->session->cancel(r.stream);
      h2_flush(r.conn);
      put_idle(r.conn);
    } else if (r.plan.framing == BodyFraming::None && r.plan.reusable && r.conn->leftover.empty()) {
      put_idle(r.conn);
    } else {
      r.conn->close();
    }
  }

  // A redirect's body is dropped, and never waited for: a server that
  // announces one and then holds it back would otherwise hold up the next
  // hop until the head limit. An HTTP/1.1 connection is kept for a later
  // hop only when its small body has already arrived in full.
  void discard_redirect_body(Response r) {
    if (r.conn->h2) {
      r.conn->session->cancel(r.stream);
      h2_flush(r.conn);
      put_idle(r.conn);
      return;
    }
    Connection& c = *r.conn;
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
    c.leftover.clear();
    std::array<std::uint8_t, 16 * 1024> scratch;
    while (true) {
      auto used = decoder.feed(bytes, dropped);
      if (!used) break;
      bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(*used));
      if (decoder.done()) {
        if (!bytes.empty() || !decoder.connection_reusable()) break;
        put_idle(r.conn);
        return;
      }
      asio::error_code ec;
      const std::size_t n = read_arrived(c, asio::buffer(scratch), ec);
      if (ec) break;  // not all here yet, or the connection ends
      bytes.assign(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(n));
    }
    c.close();
  }

  std::shared_ptr<Connection> take_idle(const std::string& origin) {
    auto it = idle_.find(origin);
    if (it == idle_.end()) return nullptr;
    std::shared_ptr<Connection> conn = std::move(it->second);
    idle_.erase(it);
    ++conn->idle_generation;
    conn->idle.cancel();
    // An idle HTTP/1.1 connection has nothing to say. Bytes waiting on it
    // (a body longer than its Content-Length, an answer nobody asked for)
    // would be read as the next request's response.
    asio::error_code ec;
    const bool unsolicited =
        !conn->h2 && !conn->closed &&
        (conn->inner  ? conn->inner->has_received()
         : conn->tls ? conn->tls->has_received()
                     : conn->socket.available(ec) > 0 || ec);
    if (!conn->usable() || unsolicited) {
      conn->close();
      return nullptr;
    }
    return conn;
  }

  void put_idle(std::shared_ptr<Connection> conn) {
    if (!conn->usable()) {
      conn->close();
      return;
    }
    auto& slot = idle_[conn->origin];
    if (slot && slot != conn) slot->close();
    slot = conn;
    const std::uint64_t generation = ++conn->idle_generation;
    conn->idle.expires_after(profile_.idle_connection_keep);
    conn->idle.async_wait(
        [this, weak = std::weak_ptr<Connection>(conn), generation](const asio::error_code& ec) {
          auto c = weak.lock();
          if (ec || !c || c->idle_generation != generation) return;
          auto it = idle_.find(c->origin);
          if (it != idle_.end() && it->second == c) idle_.erase(it);
          c->close();
        });
  }

  // Destroyed last: the sockets of the members below belong to it.
  asio::io_context io_;
  ClientProfile profile_;
  UniqueSslCtx ssl_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::map<std::string, std::shared_ptr<Connection>> idle_;
  // The lookups that may still report back (worker thread only).
  std::vector<std::weak_ptr<Lookup>> lookups_;
  std::optional<Response> current_;
};

class AsioHttpClient final : public HttpClient {
 public:
  AsioHttpClient(ClientProfile profile, UniqueSslCtx ctx)
      : profile_(profile), engine_(std::make_unique<Engine>(std::move(profile), std::move(ctx))) {}

  // Starts the worker and waits until it reports that its loop runs.
  std::expected<void, HttpFailure> start() {
    // Asio makes its socket machinery (the reactor and its descriptors) at
    // the first socket; made here, a system short of handles fails building
    // the client instead of ending the program in the middle of a request.
    try {
      tcp::socket probe(engine_->io());
    } catch (const std::system_error& e) {
      return std::unexpected(builder_failure(e));
    }
    std::promise<void> ready;
    std::future<void> started = ready.get_future();
    try {
      worker_ = std::thread([engine = engine_.get(), ready = std::move(ready)]() mutable {
        ready.set_value();
        engine->io().run();
      });
    } catch (const std::system_error& e) {
      return std::unexpected(builder_failure(e));
    }
    try {
      started.get();
    } catch (...) {
      internal_fault("event loop thread panicked");
    }
    return {};
  }

  ~AsioHttpClient() override {
    if (worker_.joinable()) {
      asio::post(engine_->io(), [engine = engine_.get()] { engine->shut_down(); });
      worker_.join();
    }
  }

  std::expected<ResponseHead, HttpFailure> send(std::string_view url_text) override {
    const auto deadline = std::chrono::steady_clock::now() + profile_.head_time_limit;
    std::optional<Url> url = parse_url(url_text);
    if (!url) {
      return std::unexpected(HttpFailure{
          HttpFailureKind::Builder, std::nullopt, 0, {std::string(text::RELATIVE_URL)}});
    }
    // A user name or password in the URL goes as Basic credentials and
    // leaves the URL before anything names it: no failure text shows them,
    // the time limit's below included.
    std::optional<std::string> authorization = take_url_credentials(*url);
    if (!url->is_http_or_https()) {
      return std::unexpected(HttpFailure{HttpFailureKind::Builder,
                                         url->serialize(),
                                         0,
                                         {std::string(text::SCHEME_NOT_ALLOWED)}});
    }
    const std::string requested = url->serialize();
    auto reply = std::make_shared<HeadReply>();
    auto answer = reply->get_future();
    auto job = std::make_shared<Job>();
    Engine* engine = engine_.get();
    asio::post(engine->io(), [engine, job, url = std::move(*url),
                              authorization = std::move(authorization), reply]() mutable {
      engine->start_send(std::move(job), std::move(url), std::move(authorization),
                         std::move(reply));
    });
    if (answer.wait_until(deadline) == std::future_status::timeout) {
      // The worker closes what the request holds; nothing of it reaches the
      // caller any more, so there is no need to wait for it.
      asio::post(engine->io(), [engine, job] { engine->abort_job(job); });
      return std::unexpected(HttpFailure{
          HttpFailureKind::Request, requested, 0, {std::string(text::TIMED_OUT)}});
    }
    return answer.get();
  }

  std::expected<void, HttpFailure> read_body(ByteBuffer& out) override {
    const auto deadline = std::chrono::steady_clock::now() + profile_.body_time_limit;
    auto reply = std::make_shared<BodyReply>();
    auto answer = reply->get_future();
    auto job = std::make_shared<Job>();
    Engine* engine = engine_.get();
    asio::post(engine->io(), [engine, job, out = &out, reply]() mutable {
      engine->start_body(std::move(job), out, std::move(reply));
    });
    if (answer.wait_until(deadline) == std::future_status::timeout) {
      asio::post(engine->io(), [engine, job] { engine->abort_job(job); });
      // The worker may be writing into `out` until it has seen the abort
      // (with a completion port, the system may be); wait for it to let go.
      answer.wait();
      auto late = answer.get();
      if (late) return late;
      return std::unexpected(HttpFailure{
          HttpFailureKind::Decode, std::nullopt, 0, {std::string(text::TIMED_OUT)}});
    }
    return answer.get();
  }

 private:
  ClientProfile profile_;
  std::unique_ptr<Engine> engine_;
  std::thread worker_;
};

}  // namespace

std::expected<std::unique_ptr<HttpClient>, HttpFailure> build_http_client_with(
    ClientProfile profile) {
  auto ctx = make_client_tls_context({EXTRA_TRUST_ANCHORS_PEM, profile.extra_trust_anchors_pem});
  if (!ctx) {
    return std::unexpected(
        HttpFailure{HttpFailureKind::Builder, std::nullopt, 0, {std::move(ctx.error())}});
  }
  std::unique_ptr<AsioHttpClient> client;
  try {
    client = std::make_unique<AsioHttpClient>(std::move(profile), std::move(*ctx));
  } catch (const std::system_error& e) {
    // On Windows the event loop's completion port is made with it; a system
    // short of handles fails building the client, as a thread would.
    return std::unexpected(builder_failure(e));
  }
  if (auto started = client->start(); !started) return std::unexpected(std::move(started.error()));
  return client;
}

std::expected<std::unique_ptr<HttpClient>, SetupError> build_http_client() {
  ClientProfile profile;
  profile.proxies = read_system_proxies();
  auto client = build_http_client_with(std::move(profile));
  if (!client) return std::unexpected(SetupError{render_http_failure(client.error())});
  return std::move(*client);
}

}  // namespace quorrel
