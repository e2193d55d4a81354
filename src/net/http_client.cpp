// The HTTP client: the calling thread hands each request to a worker thread
// that runs the engine's Asio event loop, then waits on a one-shot reply
// until the request's deadline. Everything inside the engine (connections,
// the idle pool, the response whose body is still unread) belongs to the
// worker; only jobs and replies cross between the threads.

#include "net/http_client.h"

#include <asio.hpp>

#include <future>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "errors/internal_fault.h"
#include "net/client_texts.h"
#include "net/engine.h"
#include "product/build_settings.h"
#include "url/credentials.h"
#include "url/url.h"

namespace quorrel {
namespace {

namespace text = client_text;
using asio::ip::tcp;

// Building the client failed because the system refused something (a
// handle, a thread): a builder error with the code as its category reads
// it (a thread that cannot start reports a C library errno value).
HttpFailure builder_failure(const std::system_error& e) {
  return HttpFailure{
      HttpFailureKind::Builder, std::nullopt, 0, {IoFailure::from_error_code(e.code())}};
}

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
