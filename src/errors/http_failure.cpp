/*
 * Turns an HttpFailure into one line of text, built strictly left to right: words chosen by the
 * kind, the status with its reason phrase, the URL, then the causes from outermost to innermost.
 * The reason phrases come from a sorted table that is searched by bisection. System failures in
 * the cause chain are rendered through render_io_failure at this point, not when they were
 * recorded.
 */
#include "errors/http_failure.h"

#include <algorithm>
#include <array>
#include <utility>

namespace quorrel {
namespace {

// Reason phrases of the statuses that can end a request as a failure.
constexpr std::array<std::pair<std::uint16_t, std::string_view>, 39> STATUS_REASONS = {{
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
}};

std::string_view leading_words(const HttpFailure& failure) {
  switch (failure.kind) {
    case HttpFailureKind::Builder:
      return "builder error";
    case HttpFailureKind::Request:
      return "error sending request";
    case HttpFailureKind::Redirect:
      return "error following redirect";
    case HttpFailureKind::Status:
      // Splits at 500: 499 still reads as a client error, 500 as a server error.
      return failure.status < 500 ? "HTTP status client error" : "HTTP status server error";
    case HttpFailureKind::Body:
      return "request or response body error";
    case HttpFailureKind::Decode:
      return "error decoding response body";
  }
  // Reached only if kind holds a value outside the enumerators.
  return "error sending request";
}

}  // namespace

std::string_view status_reason(std::uint16_t status) {
  // Bisection needs STATUS_REASONS in ascending order of code, so a new entry must go in its
  // numeric place. lower_bound stops at the first code not below the one sought: 420 lands on 421,
  // fails the equality test and yields an empty view.
  auto it = std::lower_bound(STATUS_REASONS.begin(), STATUS_REASONS.end(), status,
                             [](const auto& entry, std::uint16_t s) { return entry.first < s; });
  if (it == STATUS_REASONS.end() || it->first != status) return {};
  return it->second;
}

std::string render_http_failure(const HttpFailure& failure) {
  std::string text(leading_words(failure));
  // A 404 gives "HTTP status client error (404 Not Found)"; a code without an entry, such as 499,
  // ends in "(499 <unknown status code>)".
  if (failure.kind == HttpFailureKind::Status) {
    std::string_view reason = status_reason(failure.status);
    text.append(" (").append(std::to_string(failure.status)).append(" ");
    text.append(reason.empty() ? "<unknown status code>" : reason).append(")");
  }
  if (failure.url) text.append(" for url (").append(*failure.url).append(")");
  // An empty chain adds nothing, so the text then ends after the URL or the leading words.
  for (const CauseLink& link : failure.cause) {
    text.append(": ");
    if (const auto* own = std::get_if<std::string>(&link)) {
      text.append(*own);
    } else {
      text.append(render_io_failure(std::get<IoFailure>(link)));
    }
  }
  return text;
}

}  // namespace quorrel
