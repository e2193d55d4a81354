#include "tls/tls_stream.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "tls/tls_context.h"
// PEER_CERTIFICATE_PEM, PEER_KEY_PEM: made by the openssl command at build time.
#include "peer_identity.inc"

namespace quorrel {
namespace {

using asio::awaitable;
using asio::ip::tcp;
using namespace std::chrono_literals;

// A TLS server on 127.0.0.1 for one connection, run by its own thread with
// blocking OpenSSL calls: after the handshake it runs the test's script.
class TlsPeer {
 public:
  using Script = std::function<void(SSL*, tcp::socket&)>;

  explicit TlsPeer(Script script)
      : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
#ifndef _WIN32
    // The server writes through OpenSSL's socket BIO (a plain write): a
    // client already gone must fail that write, not end the test program.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    ctx_ = SSL_CTX_new(TLS_server_method());
    BIO* cert_pem = BIO_new_mem_buf(PEER_CERTIFICATE_PEM, -1);
    BIO* key_pem = BIO_new_mem_buf(PEER_KEY_PEM, -1);
    X509* cert = PEM_read_bio_X509(cert_pem, nullptr, nullptr, nullptr);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(key_pem, nullptr, nullptr, nullptr);
    const bool made = ctx_ != nullptr && cert != nullptr && key != nullptr &&
                      SSL_CTX_use_certificate(ctx_, cert) == 1 &&
                      SSL_CTX_use_PrivateKey(ctx_, key) == 1;
    X509_free(cert);
    EVP_PKEY_free(key);
    BIO_free(cert_pem);
    BIO_free(key_pem);
    if (!made) return;
    // No session tickets: the Windows build's OpenSSL has no cipher to seal
    // them with, and the client keeps no sessions anyway.
    SSL_CTX_set_num_tickets(ctx_, 0);
    SSL_CTX_set_options(ctx_, SSL_OP_NO_TICKET);
    thread_ = std::thread([this, script = std::move(script)] {
      asio::error_code ec;
      acceptor_.accept(socket_, ec);
      if (ec) return;
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, static_cast<int>(socket_.native_handle()));
      if (SSL_accept(ssl) == 1) script(ssl, socket_);
      SSL_free(ssl);
    });
  }

  ~TlsPeer() {
    // A script still waiting for the client is woken by the end of its
    // connection.
    asio::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    acceptor_.close(ignored);
    if (thread_.joinable()) thread_.join();
    SSL_CTX_free(ctx_);
  }

  bool ready() const { return thread_.joinable(); }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_;
  tcp::socket socket_{io_};
  SSL_CTX* ctx_ = nullptr;
  std::thread thread_;
};

// Writes `bytes` as records of at most 16 KiB each.
void send_all(SSL* ssl, const std::string& bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t n = 0;
    if (SSL_write_ex(ssl, bytes.data() + at, std::min<std::size_t>(bytes.size() - at, 16384),
                     &n) != 1)
      return;
    at += n;
  }
}

std::string pattern(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + i * 7 % 26);
  return s;
}

// The client's side: a TCP connection to `peer`, TLS over it, and `body`
// run on an event loop that gives up after ten seconds.
class Client {
 public:
  explicit Client(const TlsPeer& peer)
      : socket_(io_), ctx_(SSL_CTX_new(TLS_client_method())) {
    socket_.connect(tcp::endpoint(asio::ip::address_v4::loopback(), peer.port()));
    transport_ = std::make_unique<TcpStream>(socket_);
    tls_ = std::make_unique<TlsStream>(ctx_, *transport_);
  }
  ~Client() {
    tls_.reset();
    SSL_CTX_free(ctx_);
  }

  TlsStream& tls() { return *tls_; }

  // Runs `body` after the handshake; false when it did not end in time.
  bool run(std::function<awaitable<void>()> body) {
    bool done = false;
    asio::co_spawn(
        io_,
        [&]() -> awaitable<void> {
          asio::error_code ec;
          co_await tls_->handshake(ec);
          EXPECT_FALSE(ec) << ec.message();
          if (!ec) co_await body();
          done = true;
        },
        asio::detached);
    io_.run_for(10s);
    return done;
  }

  // Waits (blocking the loop) until `bytes` raw bytes have arrived.
  void await_arrival(std::size_t bytes) {
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (socket_.available() < bytes && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(1ms);
  }

 private:
  asio::io_context io_;
  tcp::socket socket_;
  SSL_CTX* ctx_;
  std::unique_ptr<TcpStream> transport_;
  std::unique_ptr<TlsStream> tls_;
};

TEST(TlsStream, OneReadTakesEveryRecordThatHasArrived) {
  // Six records: within what the socket's buffers hold by default.
  const std::string sent = pattern(96 * 1024);
  std::promise<void> written;
  TlsPeer peer([&](SSL* ssl, tcp::socket&) {
    send_all(ssl, sent);
    SSL_shutdown(ssl);
    written.set_value();
  });
  ASSERT_TRUE(peer.ready()) << "the test peer's certificate could not be loaded";
  Client client(peer);
  ASSERT_TRUE(client.run([&]() -> awaitable<void> {
    written.get_future().wait_for(10s);
    client.await_arrival(sent.size() + 6 * 22);
    std::string got(1024 * 1024, '\0');
    asio::error_code ec;
    const std::size_t n = co_await client.tls().read_some(asio::buffer(got), ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_EQ(n, sent.size());  // six records, one read
    got.resize(n);
    EXPECT_TRUE(got == sent);
    co_await client.tls().read_some(asio::buffer(got), ec);
    EXPECT_EQ(ec, asio::error::eof);
  }));
}

// However much has arrived, one read takes at most 2 MiB from the socket
// before it returns, so that the event loop runs (a peer's records that
// carry no data would otherwise keep OpenSSL reading as long as they come).
TEST(TlsStream, OneReadTakesAtMostItsBudgetFromTheSocket) {
  const std::string sent = pattern(6 * 1024 * 1024);
  TlsPeer peer([&](SSL* ssl, tcp::socket&) {
    send_all(ssl, sent);
    SSL_shutdown(ssl);
  });
  ASSERT_TRUE(peer.ready()) << "the test peer's certificate could not be loaded";
  Client client(peer);
  std::string got;
  ASSERT_TRUE(client.run([&]() -> awaitable<void> {
    std::string buffer(sent.size(), '\0');
    asio::error_code ec;
    while (got.size() < sent.size()) {
      const std::size_t n = co_await client.tls().read_some(asio::buffer(buffer), ec);
      if (ec) break;
      EXPECT_LE(n, std::size_t{2} * 1024 * 1024);
      got.append(buffer, 0, n);
    }
    EXPECT_FALSE(ec) << ec.message();
  }));
  EXPECT_TRUE(got == sent);
}

// What the peer does after its data, and what the read after the data tells.
struct Ending {
  const char* name;
  std::function<void(SSL*, tcp::socket&)> end;
  std::function<void(const asio::error_code&)> check;
};

class TlsStreamEndings : public testing::TestWithParam<Ending> {};

TEST_P(TlsStreamEndings, DataAlreadyReadComesBeforeTheEnding) {
  std::promise<void> ended;
  std::promise<void> checked;
  TlsPeer peer([&](SSL* ssl, tcp::socket& socket) {
    send_all(ssl, "0123456789");
    GetParam().end(ssl, socket);
    ended.set_value();
    checked.get_future().wait_for(10s);
  });
  ASSERT_TRUE(peer.ready()) << "the test peer's certificate could not be loaded";
  Client client(peer);
  ASSERT_TRUE(client.run([&]() -> awaitable<void> {
    ended.get_future().wait_for(10s);
    client.await_arrival(10 + 22);
    std::string got(100, '\0');
    asio::error_code ec;
    const std::size_t n = co_await client.tls().read_some(asio::buffer(got), ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_EQ(got.substr(0, n), "0123456789");
    co_await client.tls().read_some(asio::buffer(got), ec);
    GetParam().check(ec);
    checked.set_value();
  }));
}

INSTANTIATE_TEST_SUITE_P(
    Endings, TlsStreamEndings,
    testing::Values(
        Ending{"CloseNotify", [](SSL* ssl, tcp::socket&) { SSL_shutdown(ssl); },
               [](const asio::error_code& ec) { EXPECT_EQ(ec, asio::error::eof); }},
        Ending{"CloseWithoutCloseNotify",
               [](SSL*, tcp::socket& socket) {
                 asio::error_code ignored;
                 socket.shutdown(tcp::socket::shutdown_both, ignored);
               },
               [](const asio::error_code& ec) {
                 EXPECT_EQ(ec, asio::ssl::error::stream_truncated) << ec.message();
               }},
        Ending{"RecordThatDoesNotDecrypt",
               [](SSL*, tcp::socket& socket) {
                 std::string record("\x17\x03\x03\x00\x20", 5);
                 record.append(32, '\x5a');
                 asio::write(socket, asio::buffer(record));
               },
               [](const asio::error_code& ec) {
                 ASSERT_EQ(ec.category(), asio::error::get_ssl_category()) << ec.message();
                 EXPECT_EQ(tls_error_text(static_cast<unsigned long>(ec.value())),
                           "cannot decrypt peer's message");
               }}),
    [](const testing::TestParamInfo<Ending>& info) { return info.param.name; });

TEST(TlsStream, RunsTheHookBeforeItWaitsForTheNetwork) {
  std::promise<void> hooked;
  TlsPeer peer([&](SSL* ssl, tcp::socket&) {
    // Nothing is sent until the reader said it is about to wait.
    if (hooked.get_future().wait_for(10s) == std::future_status::ready) send_all(ssl, "late");
    SSL_shutdown(ssl);
  });
  ASSERT_TRUE(peer.ready()) << "the test peer's certificate could not be loaded";
  Client client(peer);
  int hooks = 0;
  const std::function<void()> hook = [&] {
    if (hooks++ == 0) hooked.set_value();
  };
  ASSERT_TRUE(client.run([&]() -> awaitable<void> {
    std::string got(100, '\0');
    asio::error_code ec;
    const std::size_t n = co_await client.tls().read_some(asio::buffer(got), ec, &hook);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_EQ(got.substr(0, n), "late");
    EXPECT_GE(hooks, 1);
  }));
}

// The HTTP/2 reader waits for the network while the frame writer sends: a
// write must go out while a read waits, and the answer it asks for must
// reach the waiting read.
TEST(TlsStream, WritesGoOutWhileAReadWaits) {
  const std::string request = pattern(100 * 1024);
  TlsPeer peer([&](SSL* ssl, tcp::socket&) {
    std::string got(request.size(), '\0');
    std::size_t at = 0;
    while (at < got.size()) {
      std::size_t n = 0;
      if (SSL_read_ex(ssl, got.data() + at, got.size() - at, &n) != 1) return;
      at += n;
    }
    send_all(ssl, got == request ? "whole" : "damaged");
    SSL_shutdown(ssl);
  });
  ASSERT_TRUE(peer.ready()) << "the test peer's certificate could not be loaded";
  Client client(peer);
  std::string answer;
  asio::error_code read_ec;
  asio::error_code write_ec;
  ASSERT_TRUE(client.run([&]() -> awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    asio::co_spawn(
        executor,
        [&]() -> awaitable<void> { co_await client.tls().write_all(asio::buffer(request), write_ec); },
        asio::detached);
    std::string got(100, '\0');
    const std::size_t n = co_await client.tls().read_some(asio::buffer(got), read_ec);
    answer = got.substr(0, n);
  }));
  EXPECT_FALSE(write_ec) << write_ec.message();
  EXPECT_FALSE(read_ec) << read_ec.message();
  EXPECT_EQ(answer, "whole");
}

}  // namespace
}  // namespace quorrel
