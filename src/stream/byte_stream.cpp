#include "stream/byte_stream.h"

#include <algorithm>
#include <cstring>

namespace quorrel {
namespace {

// A stream's wait for input reads at most this much.
constexpr std::size_t FIRST_READ = 64 * 1024;

auto with_ec(asio::error_code& ec) {
  return asio::redirect_error(asio::use_awaitable, ec);
}

}  // namespace

TcpStream::TcpStream(asio::ip::tcp::socket& socket) : socket_(socket) {
  asio::error_code ignored;
  socket_.non_blocking(true, ignored);
}

asio::awaitable<std::size_t> TcpStream::read_some(asio::mutable_buffer buffer,
                                                  asio::error_code& ec,
                                                  const std::function<void()>* before_wait) {
  // What a wait already took is read first.
  if (first_at_ < first_end_ || first_error_) co_return read_now(buffer.data(), buffer.size(), ec);
  if (before_wait != nullptr && *before_wait) (*before_wait)();
  co_return co_await socket_.async_read_some(buffer, with_ec(ec));
}

std::size_t TcpStream::read_now(void* data, std::size_t size, asio::error_code& ec) {
  ec = {};
  if (first_at_ < first_end_) {
    const std::size_t n = std::min(size, first_end_ - first_at_);
    std::memcpy(data, first_.data() + first_at_, n);
    first_at_ += n;
    return n;
  }
  if (first_error_) {
    ec = first_error_;
    return 0;
  }
  return socket_.read_some(asio::buffer(data, size), ec);
}

asio::awaitable<void> TcpStream::wait_readable(asio::error_code& ec) {
  ec = {};
  if (first_at_ < first_end_ || first_error_) co_return;
  first_.resize(FIRST_READ);
  asio::error_code read_ec;
  first_end_ = co_await socket_.async_read_some(asio::buffer(first_), with_ec(read_ec));
  first_at_ = 0;
  // The end of the stream is for the next read to tell; a failure of the
  // wait itself (a closed socket, a cancelled wait) is the wait's.
  if (read_ec == asio::error::eof) {
    first_error_ = read_ec;
  } else if (read_ec) {
    ec = read_ec;
  }
}

asio::awaitable<void> TcpStream::write_all(asio::const_buffer bytes, asio::error_code& ec) {
  co_await asio::async_write(socket_, bytes, with_ec(ec));
}

bool TcpStream::has_received() {
  if (first_at_ < first_end_ || first_error_) return true;
  asio::error_code ec;
  return socket_.available(ec) > 0 || ec;
}

}  // namespace quorrel
