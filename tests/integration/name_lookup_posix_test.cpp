// A name lookup that hangs: the connect time limit ends the request at its
// time, and releasing the client does not wait for the lookup either.
//
// The test programs' lookup (tests/support/name_seam.h) has the name
// "stalled.test" block until the test (or, should the client wait for it, a
// watchdog) lets it go; every other name goes on as usual.

#include <netdb.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "errors/http_failure.h"
#include "net/http_client.h"
#include "support/name_seam.h"

namespace {

constexpr const char* STALLED_HOST = "stalled.test";

struct Stall {
  std::mutex mutex;
  std::condition_variable changed;
  int entered = 0;
  bool released = false;

  void release() {
    {
      std::lock_guard lock(mutex);
      released = true;
    }
    changed.notify_all();
  }
};

Stall& stall() {
  static Stall s;
  return s;
}

// Blocks a lookup of STALLED_HOST until it is released.
std::optional<int> stall_lookup(const char* node) {
  if (std::strcmp(node, STALLED_HOST) != 0) return std::nullopt;
  Stall& s = stall();
  std::unique_lock lock(s.mutex);
  ++s.entered;
  s.changed.notify_all();
  s.changed.wait(lock, [&] { return s.released; });
  return EAI_NONAME;
}

}  // namespace

namespace quorrel {
namespace {

TEST(NameLookup, AHangingLookupEndsAtTheConnectLimitAndIsNotWaitedFor) {
  test::set_lookup_hook(stall_lookup);
  Stall& s = stall();
  // Should the client wait for the lookup after all, the test still ends.
  std::thread watchdog([&] {
    std::unique_lock lock(s.mutex);
    if (!s.changed.wait_for(lock, std::chrono::seconds(20), [&] { return s.released; })) {
      s.released = true;
      s.changed.notify_all();
    }
  });
  bool hanging_after_send = false;
  bool hanging_after_release = false;
  {
    ClientProfile p;
    p.connect_time_limit = std::chrono::milliseconds(300);
    auto client = build_http_client_with(std::move(p));
    ASSERT_TRUE(client) << render_http_failure(client.error());
    const std::string u = std::string("https://") + STALLED_HOST + "/x";
    auto head = (*client)->send(u);
    ASSERT_FALSE(head);
    EXPECT_EQ(
        render_http_failure(head.error()),
        "error sending request for url (" + u + "): error trying to connect: operation timed out");
    {
      std::lock_guard lock(s.mutex);
      hanging_after_send = s.entered > 0 && !s.released;
    }
    client->reset();  // released while the lookup still hangs
    std::lock_guard lock(s.mutex);
    hanging_after_release = !s.released;
  }
  s.release();
  watchdog.join();
  test::set_lookup_hook(nullptr);
  EXPECT_TRUE(hanging_after_send);
  EXPECT_TRUE(hanging_after_release);
}

}  // namespace
}  // namespace quorrel
