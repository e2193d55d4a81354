#pragma once
// HttpFailure: a failure of the HTTP client as a structured value, and its
// one-line display text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "errors/io_failure.h"

namespace quorrel {

// What failed; chooses the leading words of the text.
enum class HttpFailureKind : std::uint8_t {
  Builder,   // "builder error"
  Request,   // "error sending request"
  Redirect,  // "error following redirect"
  Status,    // "HTTP status client error" / "HTTP status server error"
  Body,      // "request or response body error"
  Decode,    // "error decoding response body"
};

// One link of a cause chain: a text of the client's own, or an operating
// system failure rendered when the whole failure is rendered.
using CauseLink = std::variant<std::string, IoFailure>;

struct HttpFailure {
  HttpFailureKind kind = HttpFailureKind::Request;
  // The URL the failure is reported against, in the client's normalized form.
  std::optional<std::string> url;
  // The final status, 400 to 599; only for the Status kind.
  std::uint16_t status = 0;
  // Outermost cause first; each link is followed by ": " and the next.
  std::vector<CauseLink> cause;

  // Appends an inner cause at the end of the chain; returns *this.
  HttpFailure& because(CauseLink link) {
    cause.push_back(std::move(link));
    return *this;
  }
};

// The reason phrase of a status code, or an empty view when the table has
// none.
std::string_view status_reason(std::uint16_t status);

// The display text: leading words, " for url (URL)" where a URL is carried,
// then ": " and the cause chain. Never fails.
std::string render_http_failure(const HttpFailure& failure);

}  // namespace quorrel
