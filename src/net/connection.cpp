#include "net/connection.h"

namespace quorrel {
namespace {

// A TLS read that finds its records already arrived completes without a
// trip through the event loop; a reader that keeps finding them lets the
// loop's other work run after this many bytes.
constexpr std::size_t YIELD_EVERY = 1024 * 1024;

}  // namespace

Connection::~Connection() {
  while (!layers.empty()) layers.pop_back();
}

void Connection::close() {
  if (closed) return;
  closed = true;
  asio::error_code ignored;
  socket.close(ignored);
  pulse();
}

void Connection::pulse() {
  if (h2) h2->notify.cancel();
}

bool Connection::usable() const {
  if (closed) return false;
  if (!h2) return true;
  // A connection at the server's stream limit is no use to the next
  // request: a new connection serves it at once.
  return !h2->reader_done && h2->session->can_open_stream() && !h2->session->at_stream_limit();
}

asio::awaitable<std::size_t> Connection::read_some(asio::mutable_buffer b, asio::error_code& ec,
                                                   const std::function<void()>* before_wait) {
  const std::size_t n = co_await top().read_some(b, ec, before_wait);
  unyielded += n;
  if (unyielded >= YIELD_EVERY) {
    unyielded = 0;
    co_await asio::post(socket.get_executor(), asio::use_awaitable);
  }
  co_return n;
}

}  // namespace quorrel
