#pragma once
// ByteStream: one layer of a connection's stack of byte streams (TCP, then
// TLS with an https proxy, then TLS with the destination), and the TCP
// socket as the bottom layer. A layer reads and writes through the one
// below it; the connection code builds the stack once, and everything above
// it uses the top layer alone.
//
// Errors are Asio error codes: the socket's own, or those of the layer that
// failed (see tls/tls_stream.h for TLS).

#include <asio.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace quorrel {

class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Reads what has arrived, up to `buffer`'s size, waiting only when nothing
  // has; `before_wait`, when given, runs each time before the read waits
  // for the network.
  virtual asio::awaitable<std::size_t> read_some(
      asio::mutable_buffer buffer, asio::error_code& ec,
      const std::function<void()>* before_wait = nullptr) = 0;
  // Takes what has arrived, up to `size` bytes, without waiting; fails with
  // asio::error::would_block when nothing has.
  virtual std::size_t read_now(void* data, std::size_t size, asio::error_code& ec) = 0;
  // Waits until read_now() may have something (or an error to tell).
  virtual asio::awaitable<void> wait_readable(asio::error_code& ec) = 0;
  virtual asio::awaitable<void> write_all(asio::const_buffer bytes, asio::error_code& ec) = 0;
  // Whether received bytes wait to be read (true when that cannot be told).
  virtual bool has_received() = 0;
};

// A connected TCP socket as a stream. Puts the socket into non-blocking
// mode for its own reads; the socket's asynchronous operations are not
// affected. Waiting is an asynchronous read of what arrives first (into
// `first_`, up to 64 KiB), which the next reads take before they read the
// socket again: one operation that both waits and reads. read_some() reads
// the socket straight into the caller's buffer.
class TcpStream final : public ByteStream {
 public:
  explicit TcpStream(asio::ip::tcp::socket& socket);
  asio::awaitable<std::size_t> read_some(asio::mutable_buffer buffer, asio::error_code& ec,
                                         const std::function<void()>* before_wait) override;
  std::size_t read_now(void* data, std::size_t size, asio::error_code& ec) override;
  asio::awaitable<void> wait_readable(asio::error_code& ec) override;
  asio::awaitable<void> write_all(asio::const_buffer bytes, asio::error_code& ec) override;
  bool has_received() override;

 private:
  asio::ip::tcp::socket& socket_;
  std::vector<std::uint8_t> first_;
  std::size_t first_at_ = 0;
  std::size_t first_end_ = 0;
  // What the waiting read met instead of bytes, told by the next read.
  asio::error_code first_error_;
};

}  // namespace quorrel
