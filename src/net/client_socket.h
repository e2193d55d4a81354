#pragma once
// Opening the client's TCP sockets: every socket is created non-inheritable,
// so that a process started by this program never holds a connection.

#include <cstdint>
#include <expected>

namespace quorrel {

// The operating system's socket handle (a SOCKET on Windows, a descriptor
// elsewhere), widened to one portable type.
using NativeSocket = std::uintptr_t;

// Opens a TCP stream socket for IPv4 (`ipv6` false) or IPv6, marked
// non-inheritable from the moment it exists. The caller owns the handle
// (usually by handing it to an Asio socket at once). Fails with the system
// error code (a Winsock code on Windows, an errno value elsewhere).
std::expected<NativeSocket, std::int32_t> open_tcp_socket(bool ipv6);

// Closes a handle from open_tcp_socket that was never handed on.
void close_tcp_socket(NativeSocket socket);

}  // namespace quorrel
