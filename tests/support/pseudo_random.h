#pragma once
// Pseudo-random bytes for tests whose contents must not repeat in a pattern
// that a wrong offset or a lost piece could still match.

#include <cstdint>
#include <span>

namespace quorrel::test {

// Fills `out` from a linear congruential generator; `state` carries on from
// one call to the next, so pieces filled in turn make one sequence.
inline void fill_pseudo_random(std::span<std::uint8_t> out, std::uint32_t& state) {
  for (std::uint8_t& b : out) {
    state = state * 1103515245 + 12345;
    b = static_cast<std::uint8_t>(state >> 24);
  }
}

}  // namespace quorrel::test
