// Why an HTTP/2 stream ended without its answer, on frames written by hand:
// the texts and what the engine may do next (send again, try a fresh
// connection), without a server.

#include "net/h2_connection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "support/h2_frames.h"

namespace quorrel {
namespace {

using test::h2_frame;

// Most significant byte first, the order HTTP/2 uses for its integers: 0x7 becomes 00 00 00 07.
std::vector<std::uint8_t> be32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

// Frame type 3; its payload is nothing but the four-byte error code, and the frame travels on the
// stream it ends.
std::vector<std::uint8_t> rst_stream(std::uint32_t stream, std::uint32_t code) {
  return h2_frame(3, stream, be32(code));
}

// Frame type 7 goes on stream 0 because it concerns the whole connection. The payload is the last
// processed stream, the error code, then the debug bytes, which have no length field and run to
// the end of the frame.
std::vector<std::uint8_t> goaway(std::uint32_t last, std::uint32_t code, std::string debug) {
  std::vector<std::uint8_t> payload = be32(last);
  const auto c = be32(code);
  payload.insert(payload.end(), c.begin(), c.end());
  payload.insert(payload.end(), debug.begin(), debug.end());
  return h2_frame(7, 0, payload);
}

// Flattens a fault into one line, so that a single comparison covers the kind, the causes in their
// order and both flags. Any kind other than Body reads as "request".
std::string texts(const Fault& f) {
  std::string out = f.kind == HttpFailureKind::Body ? "body" : "request";
  for (const CauseLink& link : f.cause) {
    out += " | ";
    out += std::holds_alternative<std::string>(link)
               ? std::get<std::string>(link)
               : render_io_failure(std::get<IoFailure>(link));
  }
  if (f.resend) out += " [resend]";
  if (f.retry_fresh) out += " [fresh]";
  return out;
}

// No case sends a response head or DATA, so in_body alone decides whether a failure counts as one
// of the body or of the request. Likewise the connection's end is passed in as a value, not
// produced by a socket.
TEST(H2StreamFailure, WhatEndedTheStreamNamesItsFailure) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> frames;  // after the server's SETTINGS
    bool in_body;
    H2ConnectionEnd end;
    std::string expected;  // "" while the stream is alive
  };
  const Case cases[] = {
      {"alive", {}, false, {false, std::nullopt}, ""},
      {"refused", rst_stream(1, 0x7), false, {false, std::nullopt},
       "request | http2 error | stream error received: refused stream before processing any "
       "application logic [resend]"},
      {"reset inside the body", rst_stream(1, 0x2), true, {false, std::nullopt},
       "body | error reading a body from connection | stream error received: unexpected "
       "internal error encountered"},
      {"GOAWAY with an error, the connection not yet over", goaway(1, 0x1, "bad"), false,
       {false, std::nullopt}, ""},
      {"the same once the reader has ended", goaway(1, 0x1, "bad"), false, {true, std::nullopt},
       "request | http2 error | connection error received: unspecific protocol error detected "
       "(b\"bad\")"},
      {"graceful GOAWAY that left the stream unprocessed", goaway(0, 0x0, ""), false,
       {false, std::nullopt},
       "request | http2 error | connection error received: not a result of an error [resend]"},
      {"reset connection before the answer", {}, false,
       {true, asio::error_code(ECONNRESET, asio::system_category())},
       "request | connection error | " +
           render_io_failure(IoFailure::from_system_code(ECONNRESET)) + " [fresh]"},
      {"closed before the answer", {}, false, {true, asio::error::eof},
       "request | connection closed before message completed [fresh]"},
      {"closed inside the body", {}, true, {true, asio::error::eof},
       "body | error reading a body from connection | unexpected end of file"},
  };
  for (const Case& c : cases) {
    auto session = H2Session::create();
    ASSERT_TRUE(session) << c.name;
    std::vector<std::uint8_t> out;
    ASSERT_TRUE((*session)->take_output(out));
    // The first stream a client opens has id 1, which is the number the hand-written frames above
    // refer to.
    const auto id = (*session)->submit_get("https", "h.test", "/x", std::nullopt, std::nullopt);
    ASSERT_TRUE(id) << c.name;
    // The request has to leave the session before the frames arrive. A GOAWAY would otherwise
    // leave it unprocessed whatever stream it names.
    ASSERT_TRUE((*session)->take_output(out));
    // An empty SETTINGS frame (type 4) comes first, as HTTP/2 demands of a server's first frame.
    std::vector<std::uint8_t> in = h2_frame(4, 0, {});
    in.insert(in.end(), c.frames.begin(), c.frames.end());
    ASSERT_TRUE((*session)->receive(in)) << c.name;
    const H2Stream* s = (*session)->stream(*id);
    ASSERT_NE(s, nullptr) << c.name;
    const auto f = h2_stream_failure(**session, *id, *s, c.in_body, c.end);
    // No fault means the stream is still alive, which the table writes as an empty text.
    EXPECT_EQ(f ? texts(*f) : "", c.expected) << c.name;
  }
}

}  // namespace
}  // namespace quorrel
