#pragma once
// SetupError: the one failure value that leaves a stage.

#include <string>

namespace quorrel {

// One owned UTF-8 text, written by the failing stage in its own words and
// shown once by the end of run. It carries no code and no nested cause.
struct SetupError {
  std::string text;
};

}  // namespace quorrel
