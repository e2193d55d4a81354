#pragma once
// What passes between the engine and its protocol code: the job a request
// runs as, the response whose body may still be read, and an exchange's
// answer.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "net/connection.h"
#include "net/http1.h"
#include "net/lookup.h"
#include "net/tcp_race.h"

namespace quorrel {

// What the main thread abandons at a deadline: the job's lookup, the race
// of its TCP connects and its connection, so that its coroutine ends at its
// next step.
struct Job {
  bool aborted = false;
  std::shared_ptr<Lookup> lookup;
  std::shared_ptr<TcpRace> race;
  std::shared_ptr<Connection> conn;

  void abort() {
    aborted = true;
    if (lookup) lookup->abandon();
    if (race) race->stop();
    if (conn) conn->close();
  }
};

// The response of the last send(), whose body read_body() may read.
struct Response {
  std::shared_ptr<Connection> conn;
  BodyPlan plan;            // HTTP/1.1
  std::int32_t stream = 0;  // HTTP/2
};

// One request's answer: its head's fields and the response to read on.
struct Exchange {
  std::uint16_t status = 0;
  std::optional<std::string> location, content_type;
  std::optional<std::uint64_t> content_length;
  Response response;
};

}  // namespace quorrel
