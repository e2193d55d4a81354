#pragma once
// HTTP/2 frames written by hand, for tests that feed an H2Session without a
// server.

#include <algorithm>
#include <cstdint>
#include <vector>

namespace quorrel::test {

// A frame of `type` on `stream` (no flags) carrying `payload`.
inline std::vector<std::uint8_t> h2_frame(std::uint8_t type, std::uint32_t stream,
                                          const std::vector<std::uint8_t>& payload) {
  std::vector<std::uint8_t> f(9 + payload.size());
  f[0] = static_cast<std::uint8_t>(payload.size() >> 16);
  f[1] = static_cast<std::uint8_t>(payload.size() >> 8);
  f[2] = static_cast<std::uint8_t>(payload.size());
  f[3] = type;
  for (int i = 0; i < 4; ++i) f[5 + i] = static_cast<std::uint8_t>(stream >> (24 - 8 * i));
  std::copy(payload.begin(), payload.end(), f.begin() + 9);
  return f;
}

}  // namespace quorrel::test
