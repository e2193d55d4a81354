#pragma once
// Loopback test peers for the integration tests: a temporary folder, free
// ports, test certificates, and nginx or Node.js servers run as child
// processes. Native (POSIX) only; every helper stops the test with a gtest
// failure message when it cannot do its job, and never leaves a child
// running after its owner is destroyed.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quorrel::test {

// A fresh folder under the system's temp folder, removed with its contents
// on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A TCP port on 127.0.0.1 that was free a moment ago, and that this process
// was not given before; 0 when none could be found.
std::uint16_t free_port();

// Whether something accepts TCP connections on 127.0.0.1:port.
bool port_accepts(std::uint16_t port);

// Runs tests/peers/make-test-ca into `dir`: ca.pem, server.pem, server.key.
// Returns false when the script failed.
bool make_test_certificates(const std::filesystem::path& dir);

// Reads a whole file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& file);

// A child process, killed (SIGTERM, then SIGKILL) and reaped on
// destruction. Its standard output and error go to `log` when given.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& log);
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ~ChildProcess();
  bool running() const { return pid_ > 0; }
  // Waits until 127.0.0.1:port accepts connections or ten seconds passed.
  bool wait_for_port(std::uint16_t port);

 private:
  void stop();
  int pid_ = -1;
};

// The folder of the test peers' scripts and configurations in the sources.
std::filesystem::path peers_source_dir();

}  // namespace quorrel::test
