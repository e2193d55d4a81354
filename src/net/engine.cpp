/*
 * Runs requests and body reads as coroutines on one io_context and answers through promises.
 * run_send() drops any unread response, then follow() walks the redirects, calling exchange() for
 * each hop to get a connection and an answer. The final response waits in current_ until
 * run_body() takes it out, so its body can be read once. While a coroutine works, job->conn names
 * the connection in use, which is how abort_job() reaches it.
 */
#include "net/engine.h"

#include <utility>

#include "net/client_texts.h"
#include "net/h1_exchange.h"
#include "net/h2_connection.h"
#include "text/utf16.h"
#include "url/credentials.h"

namespace quorrel {
namespace {

namespace text = client_text;
using asio::awaitable;

// Sends of one request again after an HTTP/2 refusal (REFUSED_STREAM, or a
// GOAWAY NO_ERROR that left the stream unprocessed).
constexpr int H2_MAX_RESENDS = 2;

// Other 3xx answers, such as 300 and 304, are handed to the caller as they are.
bool is_redirect_status(std::uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

// The pool and the connector are built from the members, not the parameters, which have been moved
// from by then. The work guard keeps the loop running while no request is pending.
Engine::Engine(ClientProfile profile, UniqueSslCtx ctx)
    : profile_(std::move(profile)),
      ssl_(std::move(ctx)),
      work_(io_.get_executor()),
      lookups_(io_),
      pool_(io_, profile_.idle_connection_keep),
      connector_(io_, profile_, ssl_.get(), lookups_) {}

void Engine::start_send(std::shared_ptr<Job> job, Url url,
                        std::optional<std::string> authorization,
                        std::shared_ptr<HeadReply> reply) {
  asio::co_spawn(
      io_, run_send(std::move(job), std::move(url), std::move(authorization), std::move(reply)),
      on_coroutine_done);
}

// `out` is a bare pointer that run_body() writes through, so the buffer must outlive the
// coroutine, not just this call.
void Engine::start_body(std::shared_ptr<Job> job, ByteBuffer* out,
                        std::shared_ptr<BodyReply> reply) {
  asio::co_spawn(io_, run_body(std::move(job), out, std::move(reply)), on_coroutine_done);
}

void Engine::abort_job(const std::shared_ptr<Job>& job) {
  // current_ names no job, so the shared connection tells whether the waiting response belongs to
  // this one.
  if (current_ && current_->conn == job->conn) current_.reset();
  job->abort();
}

void Engine::shut_down() {
  lookups_.abandon_all();
  pool_.close_all();
  if (current_) current_->conn->close();
  current_.reset();
  work_.reset();
  // stop() ends the loop without waiting for coroutines that are still suspended.
  io_.stop();
}

awaitable<void> Engine::run_send(std::shared_ptr<Job> job, Url url,
                                 std::optional<std::string> authorization,
                                 std::shared_ptr<HeadReply> reply) {
  // Done before the new request looks for a connection, so that one given back to the pool here
  // can serve it.
  abandon_current();
  // Taken before `url` is moved away: a failure names the URL first asked for, even when a later
  // hop failed.
  const std::string requested = url.serialize();
  auto result = co_await follow(job, std::move(url), std::move(authorization));
  // The promise is left without a value, since nobody waits for an aborted job's answer.
  if (job->aborted) co_return;
  if (!result) {
    HttpFailure failure{result.error().kind, requested, 0, std::move(result.error().cause)};
    reply->set_value(std::unexpected(std::move(failure)));
    co_return;
  }
  reply->set_value(std::move(*result));
}

awaitable<std::expected<ResponseHead, Fault>> Engine::follow(
    std::shared_ptr<Job> job, Url url, std::optional<std::string> authorization) {
  std::optional<std::string> referer;
  int redirects = 0;
  // Counted over the whole request: all hops share the one allowance.
  int resends = 0;
  for (;;) {
    auto exchanged = co_await exchange(job, url, referer, authorization, resends);
    if (!exchanged) co_return std::unexpected(std::move(exchanged.error()));
    Exchange& ex = *exchanged;
    if (is_redirect_status(ex.status) && ex.location) {
      std::optional<Url> target;
      // A Location that is not UTF-8 or does not resolve is no error: the redirect itself becomes
      // the final response, with its body still readable.
      if (is_valid_utf8(*ex.location)) target = resolve_url(url, *ex.location);
      if (target) {
        discard_redirect_body(std::move(ex.response));
        // The count goes up before the test, so a limit of 10 follows nine redirects and fails on
        // the tenth.
        if (++redirects >= profile_.redirect_limit)
          co_return std::unexpected(
              Fault{HttpFailureKind::Redirect, {std::string(text::TOO_MANY_REDIRECTS)}});
        // A hop from https to plain http is refused like a foreign scheme:
        // what is downloaded gets run, and no hop after TLS may be
        // unauthenticated.
        if (!target->is_http_or_https() || (url.scheme == "https" && target->scheme == "http"))
          co_return std::unexpected(
              Fault{HttpFailureKind::Builder, {std::string(text::SCHEME_NOT_ALLOWED)}});
        // The order matters: the referer comes from the hop being left, and the credentials must
        // be taken out of the target before it replaces `url`. Assigning `authorization` also
        // drops the previous hop's. After the check above, an https referer is not sent to a plain
        // http target.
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
    // The connection stays with the response until run_body() or abandon_current() settles what
    // becomes of it.
    current_ = std::move(ex.response);
    co_return head;
  }
}

awaitable<std::expected<Exchange, Fault>> Engine::exchange(
    std::shared_ptr<Job> job, const Url& url, const std::optional<std::string>& referer,
    const std::optional<std::string>& authorization, int& resends) {
  for (;;) {
    std::shared_ptr<Connection> conn = pool_.take(url.origin());
    const bool reused = conn != nullptr;
    if (!conn) {
      auto connected = co_await connector_.connect(job, url);
      if (!connected) co_return std::unexpected(std::move(connected.error()));
      conn = std::move(connected->conn);
      if (connected->h2) {
        if (auto f = h2_start(conn)) co_return std::unexpected(std::move(*f));
      }
    }
    // A pooled connection did not pass through connect(), so the job learns of it here.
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
    // Closing makes usable() false for this connection before a retry asks the pool again.
    conn->close();
    // A kept-alive connection may have been closed by the server while idle, so its early failure
    // says little about the request. This needs no counter: a newly made connection has `reused`
    // false, and the same failure there is final.
    if (result.error().retry_fresh && reused) continue;
    // Applies to new connections as well; with H2_MAX_RESENDS at 2, a request refused each time is
    // sent three times.
    if (result.error().resend && resends < H2_MAX_RESENDS) {
      ++resends;
      continue;
    }
    co_return result;
  }
}

awaitable<void> Engine::run_body(std::shared_ptr<Job> job, ByteBuffer* out,
                                 std::shared_ptr<BodyReply> reply) {
  if (!current_) {
    reply->set_value(std::unexpected(HttpFailure{
        HttpFailureKind::Body, std::nullopt, 0, {std::string(text::NO_RESPONSE)}}));
    co_return;
  }
  Response response = std::move(*current_);
  // Moving out of an optional leaves it engaged, so without the reset a second read would find an
  // emptied response instead of failing with NO_RESPONSE.
  current_.reset();
  // Lets an abort close the connection while the body is being read.
  job->conn = response.conn;
  std::expected<void, Fault> result;
  if (response.conn->h2) {
    result = co_await h2_body(job, response, *out, pool_);
  } else {
    result = co_await h1_body(job, response, *out, pool_);
  }
  if (result) {
    reply->set_value({});
  } else {
    reply->set_value(std::unexpected(
        HttpFailure{result.error().kind, std::nullopt, 0, std::move(result.error().cause)}));
  }
}

void Engine::abandon_current() {
  if (!current_) return;
  Response r = std::move(*current_);
  current_.reset();
  if (r.conn->h2) {
    h2_abandon(std::move(r), pool_);
  } else {
    h1_abandon(std::move(r), pool_);
  }
}

void Engine::discard_redirect_body(Response r) {
  if (r.conn->h2) {
    h2_abandon(std::move(r), pool_);
  } else {
    // Unlike h1_abandon(), this may keep a connection whose small body has already arrived.
    h1_discard_redirect_body(std::move(r), pool_);
  }
}

}  // namespace quorrel
