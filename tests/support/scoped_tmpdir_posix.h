#pragma once
// A fresh folder that TMPDIR names for as long as the object lives: the
// stand-in's staging writes there. The old value (or its absence) comes
// back and the folder goes with everything in it when the object ends,
// also when a test stops at a failed assertion.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace quorrel::test {

class ScopedTmpdir {
 public:
  ScopedTmpdir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quorrel-tmpdir-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    dir_ = pattern;
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    setenv("TMPDIR", pattern.c_str(), 1);
  }
  ~ScopedTmpdir() {
    if (dir_.empty()) return;
    if (old_) {
      setenv("TMPDIR", old_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  ScopedTmpdir(const ScopedTmpdir&) = delete;
  ScopedTmpdir& operator=(const ScopedTmpdir&) = delete;

  // Empty when the folder could not be made (TMPDIR is then unchanged).
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  std::optional<std::string> old_;
};

}  // namespace quorrel::test
