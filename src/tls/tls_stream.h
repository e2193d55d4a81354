#pragma once
// A TLS client session over a byte stream, driven by the HTTP client's
// coroutines. OpenSSL reads the transport itself, through a BIO of this
// file, straight into its own record buffer (256 KiB at a time, many
// records at once) and decrypts in place; a read hands the caller every
// record that has arrived, up to the caller's buffer, and waits for the
// network only when none has. So a record costs one copy after the kernel's
// (into the caller's buffer; the bytes that ended a wait, one more) and no
// trip through the event loop.
//
// Errors read as Asio's TLS stream reports them, which the client's texts
// are built on: an OpenSSL failure is an error_code of Asio's SSL category
// holding the queued OpenSSL error, a close_notify is asio::error::eof, the
// transport's end without one is asio::ssl::error::stream_truncated, and a
// transport failure is the transport's own code.

#include <openssl/ssl.h>

#include <asio.hpp>
#include <asio/ssl/error.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "stream/byte_stream.h"

namespace quorrel {

// A TLS session as a layer of a connection: over a TCP socket, or (TLS
// inside TLS, through an https proxy) over another TLS session.
class TlsStream final : public ByteStream {
 public:
  // A client session of `ctx` over `lower`, which must outlive it.
  TlsStream(SSL_CTX* ctx, ByteStream& lower);
  ~TlsStream() override;
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  // The session, for settings before the handshake and its results after.
  SSL* native_handle() const { return ssl_; }

  asio::awaitable<void> handshake(asio::error_code& ec);

  // Reads what has arrived, up to `buffer`'s size, waiting only when nothing
  // has; `before_wait`, when given, runs each time before it waits for the
  // network. Data already read is returned before an error that follows
  // it; the error comes with the next read.
  asio::awaitable<std::size_t> read_some(asio::mutable_buffer buffer, asio::error_code& ec,
                                         const std::function<void()>* before_wait = nullptr) override;

  asio::awaitable<void> write_all(asio::const_buffer bytes, asio::error_code& ec) override;
  std::size_t read_now(void* data, std::size_t size, asio::error_code& ec) override;
  asio::awaitable<void> wait_readable(asio::error_code& ec) override;
  bool has_received() override;

 private:
  static int bio_read(BIO* bio, char* data, int size);
  static int bio_write(BIO* bio, const char* data, int size);
  static long bio_ctrl(BIO* bio, int cmd, long num, void* ptr);

  // After OpenSSL asked for more input: the transport's end or failure as
  // the error to report, or nothing when it only has no bytes yet.
  std::optional<asio::error_code> input_failure() const;
  // Waits for input after `input_failure()` found none; sends what is
  // queued first (the peer may be waiting for it).
  asio::awaitable<void> await_input(asio::error_code& ec,
                                    const std::function<void()>* before_wait);
  // Sends every queued byte, unless a send is already in progress: that one
  // sends what was queued meanwhile, and reports its failure itself.
  asio::awaitable<void> flush(asio::error_code& ec);
  // After an OpenSSL call of the handshake or a write failed with
  // `ssl_error`: gets what it asked for (input, or its output sent) and
  // tells to try again, or gives the error in `ec` and false.
  asio::awaitable<bool> retry_after(int ssl_error, unsigned long queued, asio::error_code& ec);
  // The error for a failed OpenSSL call, after any alert it queued is sent.
  asio::awaitable<asio::error_code> failure(int ssl_error, unsigned long queued);

  SSL* ssl_ = nullptr;
  ByteStream& lower_;
  // What OpenSSL wrote, to be sent, and the part being sent.
  std::vector<std::uint8_t> out_;
  std::vector<std::uint8_t> sending_;
  bool flushing_ = false;
  // What the transport said on OpenSSL's last read.
  bool lower_eof_ = false;
  asio::error_code lower_error_;
  // What OpenSSL may still take from the transport before the stream lets
  // the event loop run (READ_BUDGET in tls_stream.cpp).
  std::size_t budget_ = 0;
  // An error that followed data already returned.
  std::optional<asio::error_code> deferred_;
};

}  // namespace quorrel
