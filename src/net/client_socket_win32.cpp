#include <windows.h>
#include <winsock2.h>

#include "net/client_socket.h"

namespace quorrel {

// WSA_FLAG_NO_HANDLE_INHERIT makes the handle non-inheritable at creation;
// WSA_FLAG_OVERLAPPED is what Asio's completion port needs.
std::expected<NativeSocket, std::int32_t> open_tcp_socket(bool ipv6) {
  const SOCKET s = ::WSASocketW(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return std::unexpected(static_cast<std::int32_t>(::WSAGetLastError()));
  // Belt and braces for systems where the flag is not honoured (before
  // Windows 7 SP1 it was unknown).
  ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  return static_cast<NativeSocket>(s);
}

void close_tcp_socket(NativeSocket socket) {
  ::closesocket(static_cast<SOCKET>(socket));
}

}  // namespace quorrel
