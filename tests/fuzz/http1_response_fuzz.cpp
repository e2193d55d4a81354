// The HTTP/1.1 response-head parser and body decoder on arbitrary bytes.
//
// The first input byte picks the request method and seeds the splits; the
// rest is what a server sends. The bytes go through the parser twice: once
// in one piece, and once in pieces of pseudo-random sizes, with body bytes
// taken the engine's way (straight into the buffer while the decoder allows
// it, through feed() otherwise). Both passes must agree on everything: the
// head, the framing, the body bytes, where the response ends and which
// failure ends it. Neither may crash, leak or touch memory it does not own.

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "memory/byte_buffer.h"
#include "net/http1.h"

namespace {

using quorrel::BodyFraming;
using quorrel::ByteBuffer;
using quorrel::Http1BodyDecoder;
using quorrel::Http1Head;
using quorrel::Http1HeadParser;
using quorrel::IoFailure;
using quorrel::RequestMethod;

struct Outcome {
  std::optional<std::string> head_error;
  Http1Head head;
  std::optional<std::string> plan_error;
  BodyFraming framing = BodyFraming::None;
  std::optional<IoFailure> body_error;
  std::vector<std::uint8_t> body;
  bool body_done = false;
  std::size_t consumed = 0;  // head and body bytes, where known
};

// Piece sizes from a small linear congruential generator: mostly short,
// sometimes a single byte, sometimes long.
class Splitter {
 public:
  explicit Splitter(std::uint32_t seed) : state_(seed * 2654435761u + 1) {}
  std::size_t next() {
    state_ = state_ * 1103515245u + 12345u;
    const std::uint32_t r = state_ >> 16;
    switch (r % 4) {
      case 0:
        return 1;
      case 1:
        return 1 + r % 7;
      case 2:
        return 1 + r % 64;
      default:
        return 1 + r % 1024;
    }
  }

 private:
  std::uint32_t state_;
};

bool same_failure(const IoFailure& a, const IoFailure& b) {
  return a.form() == b.form() && a.kind() == b.kind() && a.code() == b.code() &&
         a.message() == b.message();
}

void check_head(const Http1Head& head) {
  FUZZ_CHECK(head.status >= 100 && head.status <= 999);
  FUZZ_CHECK(head.minor_version <= 1);
  FUZZ_CHECK(head.headers.size() <= Http1HeadParser::MAX_HEADERS);
  for (const auto& [name, value] : head.headers) {
    FUZZ_CHECK(!name.empty());
    FUZZ_CHECK(name.find_first_of(": \t\r\n") == std::string::npos);
    FUZZ_CHECK(value.find_first_of("\r\n") == std::string::npos);
  }
}

// `split` empty: everything in one piece.
Outcome run(std::span<const std::uint8_t> wire, RequestMethod method,
            std::optional<Splitter> split) {
  Outcome outcome;
  auto piece = [&](std::size_t at) {
    std::size_t n = wire.size() - at;
    if (split) n = std::min(n, split->next());
    return wire.subspan(at, n);
  };

  Http1HeadParser parser;
  std::size_t at = 0;
  while (!parser.complete()) {
    if (at == wire.size()) return outcome;  // the head never ended
    const auto bytes = piece(at);
    auto step = parser.feed(bytes);
    if (!step) {
      outcome.head_error = step.error();
      return outcome;
    }
    FUZZ_CHECK(step->consumed <= bytes.size());
    FUZZ_CHECK(step->complete || step->consumed == bytes.size());
    at += step->consumed;
  }
  outcome.head = parser.take_head();
  check_head(outcome.head);

  auto plan = quorrel::plan_body(outcome.head, method);
  if (!plan) {
    outcome.plan_error = plan.error();
    return outcome;
  }
  outcome.framing = plan->framing;
  if (plan->framing != BodyFraming::ContentLength) FUZZ_CHECK(plan->content_length == 0);

  Http1BodyDecoder decoder(*plan);
  ByteBuffer out;
  bool ended = false;  // the body ended before the input did
  while (!decoder.done() && !outcome.body_error && at < wire.size()) {
    const std::uint64_t limit = decoder.direct_read_limit();
    auto bytes = piece(at);
    if (limit > 0) {
      if (split) {
        // The engine's hot path: received straight into the buffer.
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(limit, bytes.size()));
        std::span<std::uint8_t> room = out.prepare(n);
        FUZZ_CHECK(room.size() >= n);
        std::memcpy(room.data(), bytes.data(), n);
        out.commit(n);
        auto committed = decoder.commit_direct(n);
        FUZZ_CHECK(committed.has_value());
        at += n;
        continue;
      }
    }
    auto used = decoder.feed(bytes, out);
    if (!used) {
      outcome.body_error = used.error();
      break;
    }
    FUZZ_CHECK(*used <= bytes.size());
    at += *used;
    if (*used < bytes.size()) {
      FUZZ_CHECK(decoder.done());
      ended = true;
      break;
    }
  }
  if (!outcome.body_error && !decoder.done() && !ended) {
    // The server closed the connection here.
    if (auto finished = decoder.finish_at_eof(); !finished) outcome.body_error = finished.error();
  }
  if (outcome.body_error) {
    // A failure is final.
    FUZZ_CHECK(!decoder.done());
    FUZZ_CHECK(decoder.direct_read_limit() == 0);
    ByteBuffer more;
    const std::uint8_t byte = 0;
    auto again = decoder.feed({&byte, 1}, more);
    FUZZ_CHECK(!again && same_failure(again.error(), *outcome.body_error));
  }
  FUZZ_CHECK(decoder.body_size() == out.size());
  if (plan->framing == BodyFraming::ContentLength) FUZZ_CHECK(out.size() <= plan->content_length);
  outcome.body.assign(out.data(), out.data() + out.size());
  outcome.body_done = decoder.done();
  outcome.consumed = at;
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const RequestMethod method = data[0] % 8 == 0   ? RequestMethod::Head
                               : data[0] % 8 == 1 ? RequestMethod::Connect
                                                  : RequestMethod::Get;
  const std::span<const std::uint8_t> wire(data + 1, size - 1);

  const Outcome whole = run(wire, method, std::nullopt);
  const Outcome pieces = run(wire, method, Splitter(data[0] | (size << 8)));

  FUZZ_CHECK(whole.head_error == pieces.head_error);
  FUZZ_CHECK(whole.head.status == pieces.head.status);
  FUZZ_CHECK(whole.head.minor_version == pieces.head.minor_version);
  FUZZ_CHECK(whole.head.reason == pieces.head.reason);
  FUZZ_CHECK(whole.head.headers == pieces.head.headers);
  FUZZ_CHECK(whole.plan_error == pieces.plan_error);
  FUZZ_CHECK(whole.framing == pieces.framing);
  FUZZ_CHECK(whole.body_error.has_value() == pieces.body_error.has_value());
  if (whole.body_error) FUZZ_CHECK(same_failure(*whole.body_error, *pieces.body_error));
  FUZZ_CHECK(whole.body == pieces.body);
  FUZZ_CHECK(whole.body_done == pieces.body_done);
  // After a failure the passes have read different amounts; before, none.
  if (!whole.body_error) FUZZ_CHECK(whole.consumed == pieces.consumed);
  return 0;
}
