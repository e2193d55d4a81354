// A name lookup that hangs: the connect time limit ends the request at its
// time, and releasing the client does not wait for the lookup either.
//
// getaddrinfo is replaced for this executable: the name "stalled.test"
// blocks until the test (or, should the client wait for it, a watchdog)
// lets it go; every other name goes to the system's own.

#include <dlfcn.h>
#include <netdb.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "errors/http_failure.h"
#include "net/http_client.h"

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

}  // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                           struct addrinfo** res) {
  if (node != nullptr && std::strcmp(node, STALLED_HOST) == 0) {
    Stall& s = stall();
    std::unique_lock lock(s.mutex);
    ++s.entered;
    s.changed.notify_all();
    s.changed.wait(lock, [&] { return s.released; });
    return EAI_NONAME;
  }
  using Real = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
  static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getaddrinfo"));
  return real(node, service, hints, res);
}

namespace quorrel {
namespace {

TEST(NameLookup, AHangingLookupEndsAtTheConnectLimitAndIsNotWaitedFor) {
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
  EXPECT_TRUE(hanging_after_send);
  EXPECT_TRUE(hanging_after_release);
}

}  // namespace
}  // namespace quorrel
