#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "net/client_socket.h"

namespace quorrel {

// SOCK_CLOEXEC sets close-on-exec atomically; a separate fcntl would leave a
// window in which a concurrent spawn inherits the descriptor.
std::expected<NativeSocket, std::int32_t> open_tcp_socket(bool ipv6) {
  const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return std::unexpected(static_cast<std::int32_t>(errno));
  return static_cast<NativeSocket>(fd);
}

void close_tcp_socket(NativeSocket socket) {
  ::close(static_cast<int>(socket));
}

}  // namespace quorrel
