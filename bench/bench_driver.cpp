// The benchmark's driver: the program's own fetch, verify and stage stages,
// run once against a given installer URL, without dialogs and without the
// launch. It prints one line per stage with its wall time, then the digest
// and the size, and (on Linux) how much of the body lay in huge pages.
//
// Usage: bench_driver INSTALLER_URL CA_PEM_FILE [PUBLISHER_KEY_FILE]
//   The checksum URL is the installer URL followed by ".sha256". With a
//   minisign public key file the stages are those of a build with that key:
//   the body's BLAKE2b-512 is kept too, and the signature file (the
//   installer URL followed by ".minisig") is fetched and checked. The staged
//   file goes to the usual temporary directory (TMPDIR on Linux, TMP under
//   Windows). Exit status 0 when every stage succeeded, 1 with the failure
//   text on standard error otherwise, 2 for a usage error.

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "app/run_setup.h"
#include "net/http_client.h"
#include "signature/minisign.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The huge-page share of the process's anonymous memory, read while the
// body is still held; empty where the system does not report it.
std::string anon_huge_pages() {
  std::ifstream in("/proc/self/smaps_rollup");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("AnonHugePages:", 0) == 0) {
      std::istringstream fields(line.substr(14));
      std::string kib;
      fields >> kib;
      return kib;
    }
  }
  return {};
}

int fail(const char* stage, const std::string& text) {
  std::fprintf(stderr, "bench_driver: %s: %s\n", stage, text.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: bench_driver INSTALLER_URL CA_PEM_FILE [PUBLISHER_KEY_FILE]\n");
    return 2;
  }
  std::optional<quorrel::PublisherKey> publisher_key;
  if (argc == 4) {
    std::ifstream in(argv[3], std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    publisher_key = quorrel::parse_public_key_file(text.str());
    if (!publisher_key) return fail("publisher key", "not a minisign public key: " + std::string(argv[3]));
  }
  const std::string installer_url = argv[1];
  const std::string checksum_url = installer_url + ".sha256";
  std::ifstream ca(argv[2], std::ios::binary);
  std::ostringstream pem;
  pem << ca.rdbuf();
  if (!ca || pem.str().empty()) return fail("trust anchors", "cannot read " + std::string(argv[2]));

  const auto start = Clock::now();
  quorrel::ClientProfile profile;
  profile.extra_trust_anchors_pem = pem.str();
  auto client = quorrel::build_http_client_with(std::move(profile));
  if (!client) return fail("client", quorrel::render_http_failure(client.error()));

  // The program's own stages, as a run calls them.
  const quorrel::Stages stages = quorrel::production_stages_with(publisher_key);
  auto t = Clock::now();
  auto installer = stages.fetch_installer(**client, installer_url);
  if (!installer) return fail("installer", installer.error().text);
  const double fetch_s = seconds_since(t);
  const std::string huge_kib = anon_huge_pages();

  t = Clock::now();
  auto checksum = stages.fetch_checksum_text(**client, checksum_url);
  if (!checksum) return fail("checksum", checksum.error().text);
  const double checksum_s = seconds_since(t);

  t = Clock::now();
  auto verified = stages.verify_installer(*installer, *checksum);
  if (!verified) return fail("verify", verified.error().text);
  const double verify_s = seconds_since(t);
  const std::string digest = installer->sha256_hex().value_or("");

  double signature_s = 0;
  if (stages.verify_signature) {
    t = Clock::now();
    auto signature = stages.fetch_signature_file(**client, installer_url + ".minisig");
    if (!signature) return fail("signature", signature.error().text);
    auto held = stages.verify_signature(*installer, *signature);
    if (!held) return fail("signature", held.error().text);
    signature_s = seconds_since(t);
  }

  t = Clock::now();
  auto staged = stages.stage_installer(*installer);
  if (!staged) return fail("stage", staged.error().text);
  const double stage_s = seconds_since(t);

  std::printf("fetch %.3f s\nchecksum %.3f s\nverify %.3f s\nsignature %.3f s\nstage %.3f s\n"
              "total %.3f s\n",
              fetch_s, checksum_s, verify_s, signature_s, stage_s, seconds_since(start));
  std::printf("size %zu\nsha256 %s\n", installer->size(), digest.c_str());
  if (!huge_kib.empty()) std::printf("anon_huge_pages_kib %s\n", huge_kib.c_str());
  return 0;
}
