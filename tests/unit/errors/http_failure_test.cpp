/*
 * Checks the exact text that render_http_failure gives for each kind of failure. A status failure
 * is built from the number, its reason phrase and the URL; the other kinds start with words for
 * the kind, add the URL if there is one, and end with their causes. The phrase table behind
 * status_reason is checked by a count as well.
 */
#include "errors/http_failure.h"

#include <gtest/gtest.h>

namespace quorrel {
namespace {

// Codes from 400 up read "client error" and those from 500 up "server error", whether or not the
// code has a phrase; one without gets "<unknown status code>" in its place.
TEST(HttpFailureText, StatusWordsAndReasons) {
  struct Case {
    std::uint16_t status;
    std::string_view expected;
  } cases[] = {
      {404, "HTTP status client error (404 Not Found) for url (https://h/x)"},
      {503, "HTTP status server error (503 Service Unavailable) for url (https://h/x)"},
      {413, "HTTP status client error (413 Payload Too Large) for url (https://h/x)"},
      {418, "HTTP status client error (418 I'm a teapot) for url (https://h/x)"},
      {422, "HTTP status client error (422 Unprocessable Entity) for url (https://h/x)"},
      {499, "HTTP status client error (499 <unknown status code>) for url (https://h/x)"},
      {509, "HTTP status server error (509 <unknown status code>) for url (https://h/x)"},
      {520, "HTTP status server error (520 <unknown status code>) for url (https://h/x)"},
      {599, "HTTP status server error (599 <unknown status code>) for url (https://h/x)"},
      {400, "HTTP status client error (400 Bad Request) for url (https://h/x)"},
      {511, "HTTP status server error (511 Network Authentication Required) for url (https://h/x)"},
  };
  for (const Case& c : cases) {
    // A status failure is given its number and an empty cause list, so nothing follows the URL.
    HttpFailure failure{HttpFailureKind::Status, "https://h/x", c.status, {}};
    EXPECT_EQ(render_http_failure(failure), c.expected) << c.status;
  }
}

TEST(HttpFailureText, EveryCodeOfTheRangeHasAPhraseOrTheUnknownText) {
  int known = 0;
  // Counts the codes that have a phrase, with 599 included. Adding a phrase to the table, or
  // losing one, changes the total of 39, so the number must be updated together with the table.
  for (std::uint16_t code = 400; code <= 599; ++code) {
    if (!status_reason(code).empty()) ++known;
  }
  EXPECT_EQ(known, 39);
  EXPECT_TRUE(status_reason(419).empty());
  EXPECT_TRUE(status_reason(425).empty());
}

// Causes are joined by ": " in list order, outermost first. Without a URL the whole " for url
// (...)" part is dropped. A cause is plain text or an IoFailure, and the latter adds its own text:
// fixed(TimedOut, "deadline has elapsed") shows only "deadline has elapsed", while
// from_kind(OutOfMemory) shows the kind's description.
TEST(HttpFailureText, KindsUrlsAndCauseChains) {
  struct Case {
    HttpFailure failure;
    std::string_view expected;
  } cases[] = {
      {{HttpFailureKind::Request, "https://h/a", 0, {"operation timed out"}},
       "error sending request for url (https://h/a): operation timed out"},
      {{HttpFailureKind::Decode, std::nullopt, 0, {"operation timed out"}},
       "error decoding response body: operation timed out"},
      {{HttpFailureKind::Redirect, "https://h/a", 0, {"too many redirects"}},
       "error following redirect for url (https://h/a): too many redirects"},
      {{HttpFailureKind::Builder, "https://h/a", 0, {"URL scheme is not allowed"}},
       "builder error for url (https://h/a): URL scheme is not allowed"},
      {{HttpFailureKind::Body,
        std::nullopt,
        0,
        {"error reading a body from connection",
         IoFailure::fixed(IoKind::UnexpectedEof, "end of file before message length reached")}},
       "request or response body error: error reading a body from connection: end of file "
       "before message length reached"},
      {{HttpFailureKind::Request,
        "https://h/a",
        0,
        {"error trying to connect", "tcp connect error",
         IoFailure::fixed(IoKind::TimedOut, "deadline has elapsed")}},
       "error sending request for url (https://h/a): error trying to connect: tcp connect error: "
       "deadline has elapsed"},
      {{HttpFailureKind::Builder, std::nullopt, 0, {IoFailure::from_kind(IoKind::OutOfMemory)}},
       "builder error: out of memory"},
  };
  for (const Case& c : cases) EXPECT_EQ(render_http_failure(c.failure), c.expected);
}

}  // namespace
}  // namespace quorrel
