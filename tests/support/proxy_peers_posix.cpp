/*
 * Starts two kinds of local proxy as child processes: tinyproxy, set up by a config file written
 * just before the launch, and a Node script, set up by its arguments. Each function hands the
 * ChildProcess to its caller and names an ".out" file for it.
 */
#include <fstream>
#include <vector>

#include "support/proxy_peers.h"

namespace quorrel::test {

ChildProcess start_tinyproxy(const std::filesystem::path& dir, std::uint16_t port,
                             const std::optional<std::string>& basic_auth) {
  const std::string name = "tinyproxy-" + std::to_string(port);
  const std::filesystem::path config = dir / (name + ".conf");
  {
    // The inner block closes the stream, so the whole config is on disk before tinyproxy starts
    // and reads it.
    std::ofstream out(config);
    out << "Port " << port << "\n"
        << "Listen 127.0.0.1\n"
        << "Allow 127.0.0.1\n"
        << "Timeout 60\n"
        << "MaxClients 20\n"
        // As root it keeps its own rights only for a log it can write.
        << "LogFile \"" << (dir / (name + ".log")).string() << "\"\n"
        << "LogLevel Connect\n";
    if (basic_auth) out << "BasicAuth " << *basic_auth << "\n";
  }
  return ChildProcess({"tinyproxy", "-d", "-c", config.string()}, dir / (name + ".out"));
}

ChildProcess start_fault_proxy(std::uint16_t port, const std::filesystem::path& log,
                               const std::filesystem::path& cert,
                               const std::filesystem::path& key) {
  std::vector<std::string> argv = {"node", (peers_source_dir() / "fault-proxy.js").string(),
                                   std::to_string(port), log.string()};
  // Without a certificate both arguments are left out; `key` counts only when `cert` is given.
  if (!cert.empty()) {
    argv.push_back(cert.string());
    argv.push_back(key.string());
  }
  const std::filesystem::path out = log.parent_path() / (log.filename().string() + ".out");
  return ChildProcess(argv, out);
}

}  // namespace quorrel::test
