#pragma once
// HttpClient: the one HTTP client of a run. A worker thread does the network
// work; the calling thread hands it one request at a time and waits.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "errors/http_failure.h"
#include "errors/setup_error.h"
#include "memory/byte_buffer.h"
#include "net/proxy.h"

namespace quorrel {

// The final response head of a request, after redirects.
struct ResponseHead {
  std::uint16_t status = 0;
  std::string final_url;                    // normalized form
  std::optional<std::string> content_type;  // raw header value, if present
  std::optional<std::uint64_t> content_length;
};

// The product's time limits and redirect limit.
inline constexpr std::chrono::seconds HEAD_TIME_LIMIT{300};
inline constexpr std::chrono::seconds BODY_TIME_LIMIT{300};
inline constexpr std::chrono::seconds CONNECT_TIME_LIMIT{30};
inline constexpr std::chrono::seconds IDLE_CONNECTION_KEEP{90};
inline constexpr int REDIRECT_LIMIT = 10;

// Everything that shapes the client. The defaults are the product's; tests
// shorten the time limits and add their own trust anchors here.
struct ClientProfile {
  std::chrono::milliseconds connect_time_limit = CONNECT_TIME_LIMIT;
  std::chrono::milliseconds head_time_limit = HEAD_TIME_LIMIT;
  std::chrono::milliseconds body_time_limit = BODY_TIME_LIMIT;
  std::chrono::milliseconds idle_connection_keep = IDLE_CONNECTION_KEEP;
  int redirect_limit = REDIRECT_LIMIT;
  // PEM certificates trusted beside the compiled-in public roots.
  std::string extra_trust_anchors_pem;
  // The proxies connections go through; empty means every connection is
  // direct. build_http_client() fills it from the system's settings.
  ProxySettings proxies;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;

  // Sends a GET for `url` and waits for the final response head, redirects
  // included, within the head time limit. The response stays open for
  // read_body(); a new send() abandons a body that was not read.
  virtual std::expected<ResponseHead, HttpFailure> send(std::string_view url) = 0;

  // Reads the whole body of the response of the last send() into `out`
  // (reserved from Content-Length when known) within the body time limit.
  virtual std::expected<void, HttpFailure> read_body(ByteBuffer& out) = 0;
};

// The product's client: default profile with the build's extra trust anchors
// and the system proxy settings. The SetupError text is the client error's
// display text alone.
std::expected<std::unique_ptr<HttpClient>, SetupError> build_http_client();

// A client with the given profile. Releasing it closes its request queue and
// joins its worker; open connections close with it.
std::expected<std::unique_ptr<HttpClient>, HttpFailure> build_http_client_with(
    ClientProfile profile);

}  // namespace quorrel
