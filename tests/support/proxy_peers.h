#pragma once
// Proxies for the integration tests, run as child processes on loopback:
// tinyproxy (a real proxy) and tests/peers/fault-proxy.js (scripted tunnel
// faults). Native (POSIX) only. A failed start shows as a child that never
// accepts on its port; the caller checks with wait_for_port().

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "support/peers.h"

namespace quorrel::test {

// Starts tinyproxy in the foreground on 127.0.0.1:port, admitting only
// 127.0.0.1, with its configuration and log in `dir` (which must exist).
// With `basic_auth` ("user pass") it demands those credentials. The child
// is stopped when the returned object is destroyed.
ChildProcess start_tinyproxy(const std::filesystem::path& dir, std::uint16_t port,
                             const std::optional<std::string>& basic_auth = std::nullopt);

// Starts fault-proxy.js on 127.0.0.1:port, appending each request head it
// receives to `log`. With a certificate and key it is spoken to over TLS.
ChildProcess start_fault_proxy(std::uint16_t port, const std::filesystem::path& log,
                               const std::filesystem::path& cert = {},
                               const std::filesystem::path& key = {});

}  // namespace quorrel::test
