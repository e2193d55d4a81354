#include "tls/tls_stream.h"

#include <openssl/bio.h>
#include <openssl/err.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "tls/tls_trace.h"

namespace quorrel {
namespace {

using asio::awaitable;

// OpenSSL's record buffer: this many bytes of records are taken from the
// transport at a time.
constexpr std::size_t RECORD_READ = 256 * 1024;
// One call takes at most this much from the transport before it lets the
// event loop run: records that carry no data (a flood of session tickets,
// say) would otherwise keep OpenSSL reading for as long as they come.
constexpr std::size_t READ_BUDGET = 2 * 1024 * 1024;

bool would_block(const asio::error_code& ec) {
  return ec == asio::error::would_block || ec == asio::error::try_again;
}

// The error Asio's TLS stream reports for a failed OpenSSL call.
asio::error_code error_of(int ssl_error, unsigned long queued) {
  switch (ssl_error) {
    case SSL_ERROR_SSL:
      return {static_cast<int>(queued), asio::error::get_ssl_category()};
    case SSL_ERROR_SYSCALL:
      if (queued == 0) return asio::ssl::error::unspecified_system_error;
      return {static_cast<int>(queued), asio::error::get_ssl_category()};
    case SSL_ERROR_ZERO_RETURN:
      return asio::error::eof;
    default:
      return asio::ssl::error::unexpected_result;
  }
}

}  // namespace

// ---- TLS ----

namespace {

BIO_METHOD* transport_bio_method(int (*read)(BIO*, char*, int), int (*write)(BIO*, const char*, int),
                                 long (*ctrl)(BIO*, int, long, void*)) {
  static BIO_METHOD* const method = [&] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tls transport");
    if (m == nullptr || BIO_meth_set_read(m, read) != 1 || BIO_meth_set_write(m, write) != 1 ||
        BIO_meth_set_ctrl(m, ctrl) != 1 ||
        BIO_meth_set_create(m, [](BIO* b) {
          BIO_set_init(b, 1);
          return 1;
        }) != 1)
      return static_cast<BIO_METHOD*>(nullptr);
    return m;
  }();
  return method;
}

}  // namespace

TlsStream::TlsStream(SSL_CTX* ctx, ByteStream& lower) : lower_(lower) {
  BIO_METHOD* method = transport_bio_method(&TlsStream::bio_read, &TlsStream::bio_write,
                                            &TlsStream::bio_ctrl);
  ssl_ = SSL_new(ctx);
  BIO* bio = method != nullptr ? BIO_new(method) : nullptr;
  if (ssl_ == nullptr || bio == nullptr) {
    BIO_free(bio);
    SSL_free(ssl_);
    throw std::bad_alloc();
  }
  BIO_set_data(bio, this);
  SSL_set_bio(ssl_, bio, bio);
  SSL_set_connect_state(ssl_);
  SSL_set_read_ahead(ssl_, 1);
  SSL_set_default_read_buffer_len(ssl_, RECORD_READ);
}

TlsStream::~TlsStream() { SSL_free(ssl_); }

int TlsStream::bio_read(BIO* bio, char* data, int size) {
  auto* self = static_cast<TlsStream*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  if (size <= 0) return 0;
  asio::error_code ec;
  std::size_t n = 0;
  if (self->budget_ > 0) {
    n = self->lower_.read_now(data, std::min(static_cast<std::size_t>(size), self->budget_), ec);
  } else {
    ec = asio::error::would_block;  // the caller waits, which runs the event loop
  }
  if (!ec && n > 0) {
    self->budget_ -= n;
    // What arrives during the handshake is shown to the failure record,
    // which names a message OpenSSL refuses before taking it.
    if (SSL_in_init(self->ssl_) != 0)
      note_tls_input(self->ssl_, reinterpret_cast<const unsigned char*>(data), n);
    return static_cast<int>(n);
  }
  // OpenSSL never sees the transport's end or failure: it is told to try
  // again, and the stream reports what the transport said.
  if (ec == asio::error::eof) {
    self->lower_eof_ = true;
  } else if (ec && !would_block(ec)) {
    self->lower_error_ = ec;
  }
  BIO_set_retry_read(bio);
  return -1;
}

int TlsStream::bio_write(BIO* bio, const char* data, int size) {
  auto* self = static_cast<TlsStream*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  if (size <= 0) return 0;
  self->out_.insert(self->out_.end(), data, data + size);
  return size;
}

long TlsStream::bio_ctrl(BIO*, int cmd, long, void*) {
  return cmd == BIO_CTRL_FLUSH ? 1 : 0;
}

std::optional<asio::error_code> TlsStream::input_failure() const {
  if (lower_error_) return lower_error_;
  if (lower_eof_) {
    // A peer that ends the connection should have said so first.
    if ((SSL_get_shutdown(ssl_) & SSL_RECEIVED_SHUTDOWN) == 0)
      return asio::error_code(asio::ssl::error::stream_truncated);
    return asio::error_code(asio::error::eof);
  }
  return std::nullopt;
}

awaitable<void> TlsStream::await_input(asio::error_code& ec,
                                       const std::function<void()>* before_wait) {
  co_await flush(ec);
  if (ec) co_return;
  if (before_wait != nullptr && *before_wait) (*before_wait)();
  co_await lower_.wait_readable(ec);
  budget_ = READ_BUDGET;
}

awaitable<void> TlsStream::flush(asio::error_code& ec) {
  ec = {};
  // A send in progress sends what was queued meanwhile before it ends.
  if (flushing_) co_return;
  flushing_ = true;
  while (!out_.empty() && !ec) {
    sending_.swap(out_);
    out_.clear();
    co_await lower_.write_all(asio::buffer(sending_), ec);
    sending_.clear();
  }
  flushing_ = false;
}

awaitable<asio::error_code> TlsStream::failure(int ssl_error, unsigned long queued) {
  // An alert OpenSSL queued about the failure goes out if it can.
  asio::error_code ignored;
  co_await flush(ignored);
  co_return error_of(ssl_error, queued);
}

awaitable<bool> TlsStream::retry_after(int ssl_error, unsigned long queued,
                                       asio::error_code& ec) {
  if (ssl_error == SSL_ERROR_WANT_READ) {
    if (auto f = input_failure()) {
      ec = *f;
      co_return false;
    }
    co_await await_input(ec, nullptr);
    co_return !ec;
  }
  if (ssl_error == SSL_ERROR_WANT_WRITE) {
    co_await flush(ec);
    co_return !ec;
  }
  ec = co_await failure(ssl_error, queued);
  co_return false;
}

awaitable<void> TlsStream::handshake(asio::error_code& ec) {
  ec = {};
  budget_ = READ_BUDGET;
  for (;;) {
    ERR_clear_error();
    const int r = SSL_connect(ssl_);
    if (r == 1) {
      co_await flush(ec);
      co_return;
    }
    const int error = SSL_get_error(ssl_, r);
    if (!co_await retry_after(error, ERR_get_error(), ec)) co_return;
  }
}

awaitable<std::size_t> TlsStream::read_some(asio::mutable_buffer buffer, asio::error_code& ec,
                                            const std::function<void()>* before_wait) {
  ec = {};
  if (buffer.size() == 0) co_return 0;
  if (deferred_) {
    ec = *deferred_;
    deferred_.reset();
    co_return 0;
  }
  auto* const data = static_cast<std::uint8_t*>(buffer.data());
  std::size_t total = 0;
  budget_ = READ_BUDGET;
  for (;;) {
    ERR_clear_error();
    std::size_t n = 0;
    const int r = SSL_read_ex(ssl_, data + total, buffer.size() - total, &n);
    if (r == 1) {
      total += n;
      if (total == buffer.size()) break;
      continue;
    }
    const int error = SSL_get_error(ssl_, r);
    const unsigned long queued = ERR_get_error();
    asio::error_code failed;
    if (error == SSL_ERROR_WANT_READ) {
      if (auto f = input_failure()) {
        failed = *f;
      } else if (total > 0) {
        break;
      } else {
        co_await await_input(ec, before_wait);
        if (ec) co_return 0;
        continue;
      }
    } else if (error == SSL_ERROR_WANT_WRITE) {
      co_await flush(failed);
      if (!failed) continue;
    } else {
      failed = co_await failure(error, queued);
    }
    if (total == 0) {
      ec = failed;
      co_return 0;
    }
    deferred_ = failed;
    co_return total;
  }
  // Records may have asked for an answer (a key update).
  if (!out_.empty()) {
    asio::error_code failed;
    co_await flush(failed);
    if (failed) deferred_ = failed;
  }
  co_return total;
}

awaitable<void> TlsStream::write_all(asio::const_buffer bytes, asio::error_code& ec) {
  ec = {};
  const auto* const data = static_cast<const std::uint8_t*>(bytes.data());
  std::size_t done = 0;
  budget_ = READ_BUDGET;
  while (done < bytes.size()) {
    ERR_clear_error();
    std::size_t n = 0;
    const int r = SSL_write_ex(ssl_, data + done, bytes.size() - done, &n);
    if (r == 1) {
      done += n;
      continue;
    }
    const int error = SSL_get_error(ssl_, r);
    if (!co_await retry_after(error, ERR_get_error(), ec)) co_return;
  }
  co_await flush(ec);
}

std::size_t TlsStream::read_now(void* data, std::size_t size, asio::error_code& ec) {
  ec = {};
  if (size == 0) return 0;
  if (deferred_) {
    ec = *deferred_;
    deferred_.reset();
    return 0;
  }
  ERR_clear_error();
  std::size_t n = 0;
  budget_ = READ_BUDGET;
  const int r = SSL_read_ex(ssl_, data, size, &n);
  if (r == 1) return n;
  const int error = SSL_get_error(ssl_, r);
  const unsigned long queued = ERR_get_error();
  if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
    // Queued bytes go out in wait_readable(), before it waits.
    ec = input_failure().value_or(asio::error::would_block);
    return 0;
  }
  ec = error_of(error, queued);
  return 0;
}

awaitable<void> TlsStream::wait_readable(asio::error_code& ec) {
  co_await await_input(ec, nullptr);
}

bool TlsStream::has_received() { return SSL_has_pending(ssl_) == 1 || lower_.has_received(); }

}  // namespace quorrel
