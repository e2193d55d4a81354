#pragma once
// A connection: its stack of byte streams (TCP, then TLS with an https
// proxy, then TLS with the destination; a CONNECT tunnel adds no layer of
// its own, its bytes pass the proxy unchanged), and the state of the
// protocol it speaks, HTTP/1.1 or HTTP/2. The connection code builds the
// stack once (Connector::connect); nothing above it asks which layers exist.

#include <asio.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/h2_session.h"
#include "stream/byte_stream.h"

namespace quorrel {

// HTTP/2: the session, whether its writer runs, and how its reader ended.
struct H2State {
  H2State(const asio::any_io_executor& executor, std::unique_ptr<H2Session> s)
      : session(std::move(s)), notify(executor) {
    notify.expires_at(asio::steady_timer::time_point::max());
  }
  std::unique_ptr<H2Session> session;
  bool writing = false;
  bool reader_done = false;
  std::optional<asio::error_code> io_error;
  // Cancelled to wake every coroutine waiting for news of the connection.
  asio::steady_timer notify;
};

struct Connection {
  explicit Connection(asio::io_context& io) : socket(io) {}
  // The layers go top first: each uses the one below it.
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void close();
  // Wakes every coroutine waiting for news of this connection.
  void pulse();
  // Whether the connection may serve another request.
  bool usable() const;

  // Puts `layer` on top of the stack; it reads and writes through the
  // layer below, which must be top() when it was made.
  void push(std::unique_ptr<ByteStream> layer) { layers.push_back(std::move(layer)); }
  ByteStream& top() { return *layers.back(); }

  // Reads what has arrived through the stack; `before_wait`, when given,
  // runs before the read waits for the network. Lets the event loop run
  // after every YIELD_EVERY bytes: a TLS read that finds its records
  // already there completes without suspending.
  asio::awaitable<std::size_t> read_some(asio::mutable_buffer b, asio::error_code& ec,
                                         const std::function<void()>* before_wait = nullptr);
  // Reads what has already arrived without waiting for the network;
  // asio::error::would_block when nothing has.
  std::size_t read_arrived(asio::mutable_buffer b, asio::error_code& ec) {
    return top().read_now(b.data(), b.size(), ec);
  }
  asio::awaitable<void> write_all(asio::const_buffer b, asio::error_code& ec) {
    return top().write_all(b, ec);
  }

  asio::ip::tcp::socket socket;
  // Bottom (the socket's stream) first.
  std::vector<std::unique_ptr<ByteStream>> layers;
  std::string origin;
  // A plain http destination through a proxy: requests name the whole URL
  // and carry the proxy's credentials.
  bool forward_proxy = false;
  std::optional<std::string> proxy_authorization;
  bool closed = false;
  // HTTP/1.1: bytes received beyond the current head or body.
  std::vector<std::uint8_t> leftover;
  // HTTP/2, when the destination chose it.
  std::unique_ptr<H2State> h2;
  // Bytes read since the reader last let the event loop run.
  std::size_t unyielded = 0;
};

}  // namespace quorrel
