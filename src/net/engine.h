#pragma once
// The HTTP client's engine, run by the worker thread: requests, their
// redirects and resends, and the response whose body is still unread. Its
// connections come from the Connector and go back to the pool; HTTP/1.1 and
// HTTP/2 each have their own exchange code.

#include <asio.hpp>

#include <expected>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "memory/byte_buffer.h"
#include "net/connector.h"
#include "net/exchange.h"
#include "net/fault.h"
#include "net/http_client.h"
#include "net/lookup.h"
#include "net/pool.h"
#include "tls/tls_context.h"
#include "url/url.h"

namespace quorrel {

using HeadReply = std::promise<std::expected<ResponseHead, HttpFailure>>;
using BodyReply = std::promise<std::expected<void, HttpFailure>>;

class Engine {
 public:
  Engine(ClientProfile profile, UniqueSslCtx ctx);

  asio::io_context& io() { return io_; }

  // `url` comes without its credentials; `authorization` carries them.
  void start_send(std::shared_ptr<Job> job, Url url, std::optional<std::string> authorization,
                  std::shared_ptr<HeadReply> reply);
  void start_body(std::shared_ptr<Job> job, ByteBuffer* out, std::shared_ptr<BodyReply> reply);

  // The main thread gave up on `job`: what it holds is closed, and a
  // response it left behind is never read.
  void abort_job(const std::shared_ptr<Job>& job);

  // Closes every connection and ends the loop; runs on the worker. Lookups
  // still running are left to finish on their own.
  void shut_down();

 private:
  asio::awaitable<void> run_send(std::shared_ptr<Job> job, Url url,
                                 std::optional<std::string> authorization,
                                 std::shared_ptr<HeadReply> reply);
  // Sends the request and follows redirects; the final response stays in
  // current_. `authorization` is the Basic credentials taken out of `url`,
  // if any; each hop sends only those of its own URL.
  asio::awaitable<std::expected<ResponseHead, Fault>> follow(
      std::shared_ptr<Job> job, Url url, std::optional<std::string> authorization);
  // One request/response exchange on a kept-alive or new connection, sent
  // again on a fresh connection or after an HTTP/2 refusal when that may
  // help.
  asio::awaitable<std::expected<Exchange, Fault>> exchange(
      std::shared_ptr<Job> job, const Url& url, const std::optional<std::string>& referer,
      const std::optional<std::string>& authorization, int& resends);
  asio::awaitable<void> run_body(std::shared_ptr<Job> job, ByteBuffer* out,
                                 std::shared_ptr<BodyReply> reply);
  // A new request drops an unread body: HTTP/2 resets the stream and keeps
  // the session; an HTTP/1.1 connection mid-response cannot be reused.
  void abandon_current();
  // A redirect's body is dropped, and never waited for: a server that
  // announces one and then holds it back would otherwise hold up the next
  // hop until the head limit.
  void discard_redirect_body(Response r);

  // Destroyed last: the sockets of the members below belong to it.
  asio::io_context io_;
  ClientProfile profile_;
  UniqueSslCtx ssl_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  Lookups lookups_;
  ConnectionPool pool_;
  Connector connector_;
  std::optional<Response> current_;
};

}  // namespace quorrel
