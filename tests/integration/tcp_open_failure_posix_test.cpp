// A connection attempt for which no socket can be made: the descriptor
// limit is lowered below the lowest free descriptor, so socket() fails with
// EMFILE. (Kept apart from failure_texts_test.cpp, which holds no POSIX
// calls.)

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

#include "errors/http_failure.h"
#include "errors/io_failure.h"
#include "net/http_client.h"

namespace quorrel {
namespace {

TEST(TcpOpenFailure, NoSocketForTheConnectionIsATcpOpenError) {
#if defined(__SANITIZE_ADDRESS__)
  // UndefinedBehaviorSanitizer (built together with AddressSanitizer) probes
  // memory through a pipe when it checks a virtual call; without free
  // descriptors that probe fails and it reports every such call as invalid.
  GTEST_SKIP() << "the sanitizer runtime needs free descriptors";
#endif
  auto built = build_http_client_with(ClientProfile{});
  ASSERT_TRUE(built);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  const int probe = ::dup(0);
  ASSERT_GE(probe, 0);
  ::close(probe);
  rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(probe);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  // A literal address needs no lookup; nothing listens on port 9.
  const std::string u = "https://127.0.0.1:9/x";
  auto head = (*built)->send(u);
  setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_FALSE(head);
  EXPECT_EQ(render_http_failure(head.error()),
            "error sending request for url (" + u + "): error trying to connect: tcp open error: " +
                render_io_failure(IoFailure::from_system_code(EMFILE)));
}

}  // namespace
}  // namespace quorrel
