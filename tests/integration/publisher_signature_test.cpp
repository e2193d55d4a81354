// The publisher's signature with real signatures: keys and .minisig files
// made at test time by minisign itself (the signer a publisher uses), the
// check compared with `minisign -V` on every case; then the whole run's
// stages against nginx, with a key and without one.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "app/run_setup.h"
#include "signature/minisign.h"
#include "signature/signature_check.h"
#include "support/peers.h"
#include "verify/blake2b.h"
#include "verify/verify.h"

namespace quorrel {
namespace {

using test::ChildProcess;
using test::TempDir;
namespace fs = std::filesystem;

// Returns what std::system reports, so callers test for 0, which means the shell ran the command
// and it succeeded. The command's own output is thrown away.
int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// Single quotes keep spaces and shell characters in a path literal; the path itself must hold no
// single quote.
std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// Drops each "\n" but keeps a "\r" before it. A final newline adds no empty line: "a\nb\n" gives
// two lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Undoes lines_of for text that ends in a newline, since the last line gets its "\n" too.
std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  return text;
}

std::vector<std::uint8_t> base64_decode(const std::string& text) {
  // Four base64 characters stand for at most three bytes, so a buffer as long as the text is
  // always big enough.
  std::vector<std::uint8_t> out(text.size());
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  // For the 74 bytes of a minisign signature line, the text has 100 characters ending in one "=".
  // The decoder counts 75 bytes, and dropping one for the padding gives 74 again.
  out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  // EVP_DecodeBlock keeps the zero bytes that padding stands for.
  if (text.ends_with("==")) out.resize(out.size() - 2);
  else if (text.ends_with("=")) out.resize(out.size() - 1);
  return out;
}

std::string base64_encode(const std::vector<std::uint8_t>& bytes) {
  // Four characters for every started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock writes. 74 bytes need 4 * 25 + 1 = 101; the resize to the returned 100 drops
  // the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// A signature file with byte `at` of the decoded line `line` (0-based)
// changed by `change`.
std::string with_byte_changed(const std::string& file, std::size_t line, std::size_t at,
                              std::uint8_t change) {
  auto lines = lines_of(file);
  auto raw = base64_decode(lines.at(line));
  // XOR with a non-zero `change` always gives a different byte and leaves the length alone. at()
  // throws if the offset lies outside the decoded line, so a case can't pass without having
  // changed anything.
  raw.at(at) ^= change;
  lines[line] = base64_encode(raw);
  return joined(lines);
}

// Key pairs, an installer and its signatures, made once for the suite.
struct Material {
  // Has to last as long as the material: minisign_accepts and the key file test go back to the
  // files in it.
  TempDir dir;
  std::string installer;
  std::string publisher_pub, other_pub;
  std::string prehashed, legacy, by_other_key, of_other_bytes;
  bool ok = false;

  Material() {
    const fs::path d = dir.path();
    // A fixed seed gives the same installer bytes on every run; only the keys are new each time.
    std::mt19937_64 rng(27);
    installer.resize(300000);
    for (char& c : installer) c = static_cast<char>(rng());
    // The temporary stream is closed at the end of the statement, so the whole file is on disk
    // before minisign reads it.
    std::ofstream(d / "installer.exe", std::ios::binary) << installer;
    // The installer without its first byte. Its signature is genuine and by the right key, but
    // belongs to different content.
    std::ofstream(d / "other.exe", std::ios::binary) << installer.substr(1);
    const std::string inst = quoted(d / "installer.exe");
    // -W makes keys without a password, so minisign doesn't stop to ask for one. -l asks for the
    // legacy signature over the file itself instead of over its BLAKE2b hash. Both key pairs must
    // exist before the signing steps, and the chain ends at the first command that fails, leaving
    // `ok` false.
    ok = run("minisign -G -W -p " + quoted(d / "publisher.pub") + " -s " +
             quoted(d / "publisher.key")) == 0 &&
         run("minisign -G -W -p " + quoted(d / "other.pub") + " -s " + quoted(d / "other.key")) ==
             0 &&
         run("minisign -S -s " + quoted(d / "publisher.key") + " -m " + inst + " -x " +
             quoted(d / "prehashed.minisig")) == 0 &&
         run("minisign -S -l -s " + quoted(d / "publisher.key") + " -m " + inst + " -x " +
             quoted(d / "legacy.minisig")) == 0 &&
         run("minisign -S -s " + quoted(d / "other.key") + " -m " + inst + " -x " +
             quoted(d / "by-other-key.minisig")) == 0 &&
         run("minisign -S -s " + quoted(d / "publisher.key") + " -m " + quoted(d / "other.exe") +
             " -x " + quoted(d / "of-other-bytes.minisig")) == 0;
    publisher_pub = test::read_file(d / "publisher.pub");
    other_pub = test::read_file(d / "other.pub");
    prehashed = test::read_file(d / "prehashed.minisig");
    legacy = test::read_file(d / "legacy.minisig");
    by_other_key = test::read_file(d / "by-other-key.minisig");
    of_other_bytes = test::read_file(d / "of-other-bytes.minisig");
  }

  // What minisign -V says of `signature` for the installer and the key.
  bool minisign_accepts(const std::string& signature) const {
    const fs::path file = dir.path() / "case.minisig";
    // One file name serves all cases, so the old content is truncated first. The stream is closed
    // before minisign starts.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << signature;
    // The key is always the publisher's, so a valid signature by the other key is refused. Any
    // non-zero status counts as a refusal, even when minisign could not be run.
    return run("minisign -V -q -p " + quoted(dir.path() / "publisher.pub") + " -m " +
               quoted(dir.path() / "installer.exe") + " -x " + quoted(file)) == 0;
  }
};

// Owned by the suite: set in SetUpTestSuite, deleted in TearDownTestSuite, and null outside the
// two.
Material* material = nullptr;

class PublisherSignature : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    if (material == nullptr) material = new Material();
  }
  static void TearDownTestSuite() {
    delete material;
    // Back to null so that a repeated run of the suite makes new material instead of using the
    // deleted one.
    material = nullptr;
  }

 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so no test works with half-made
  // material.
  void SetUp() override { ASSERT_TRUE(material->ok) << "minisign could not make the test keys"; }

  // A view into the material's string, not a copy; it is valid only while `material` lives.
  static std::span<const std::uint8_t> installer() {
    return {reinterpret_cast<const std::uint8_t*>(material->installer.data()),
            material->installer.size()};
  }
  // Uses EXPECT because ASSERT needs a function returning void. If parsing fails, the test is
  // marked failed and goes on with an empty key.
  static PublisherKey key() {
    auto key = parse_public_key_file(material->publisher_pub);
    EXPECT_TRUE(key.has_value());
    return key.value_or(PublisherKey{});
  }
};

TEST_F(PublisherSignature, KeyFilesAsMinisignWritesThem) {
  auto key = parse_public_key_file(material->publisher_pub);
  ASSERT_TRUE(key.has_value());
  // The untrusted comment names the key id as minisign prints it.
  EXPECT_EQ(lines_of(material->publisher_pub).at(0),
            "untrusted comment: minisign public key " + key_id_text(key->id));
  auto other = parse_public_key_file(material->other_pub);
  ASSERT_TRUE(other.has_value());
  EXPECT_NE(other->id, key->id);

  // A public key line holds 42 bytes, which is 56 characters without padding. Taking one character
  // away or adding "=" therefore breaks the groups of four. The other bad inputs have no comment
  // line, the secret key's line, or a comment with the wrong prefix.
  const std::string line = lines_of(material->publisher_pub).at(1);
  const std::string secret_line = lines_of(test::read_file(material->dir.path() / "publisher.key")).at(1);
  for (const std::string& bad : {std::string(), line, "untrusted comment: x\n" + line.substr(1),
                                 "untrusted comment: x\n" + line + "=",
                                 "untrusted comment: x\n" + secret_line,
                                 "comment: x\n" + line}) {
    EXPECT_FALSE(parse_public_key_file(bad).has_value()) << bad;
  }
  // The comment's wording is free after its prefix, and CR LF line ends are accepted.
  EXPECT_TRUE(parse_public_key_file("untrusted comment: x\r\n" + line + "\r\n").has_value());
}

// Every case is also put to minisign -V: the check decides as it does.
TEST_F(PublisherSignature, DecidesAsMinisignDoes) {
  const std::string& good = material->prehashed;
  // Four lines: untrusted comment, signature, trusted comment, global signature.
  auto lines = lines_of(good);
  auto other_comment = lines;
  // Well formed, but the global signature covers the trusted comment, so new wording must fail.
  // Nothing signs the untrusted comment, which is why changing that one still holds.
  other_comment.at(2) = "trusted comment: timestamp:0\tfile:installer.exe\thashed";
  auto not_base64 = lines;
  not_base64.at(1) = "this is not base64!";
  auto truncated = lines;
  truncated.pop_back();
  struct Case {
    std::string name;
    std::string signature;
    bool holds;
  } cases[] = {
      {"prehashed (ED), minisign's default", good, true},
      {"legacy (Ed)", material->legacy, true},
      {"untrusted comment changed", "untrusted comment: anything at all\n" + good.substr(good.find('\n') + 1), true},
      {"CR LF line ends", [&] {
         std::string crlf;
         for (const auto& l : lines) crlf += l + "\r\n";
         return crlf;
       }(), true},
      {"signed by another key", material->by_other_key, false},
      {"a signature of other bytes", material->of_other_bytes, false},
      {"one byte of the signature changed", with_byte_changed(good, 1, 10 + 20, 0x01), false},
      {"one byte of the legacy signature changed", with_byte_changed(material->legacy, 1, 40, 0x80), false},
      {"the key id changed", with_byte_changed(good, 1, 2, 0x01), false},
      {"an unknown algorithm", with_byte_changed(good, 1, 0, 0x01), false},
      {"the trusted comment changed", joined(other_comment), false},
      {"one byte of the global signature changed", with_byte_changed(good, 3, 7, 0x04), false},
      {"an empty file", "", false},
      {"not base64", joined(not_base64), false},
      {"no global signature line", joined(truncated), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Tests the table itself against the real tool, so a wrong expectation shows up apart from a
    // wrong check.
    EXPECT_EQ(material->minisign_accepts(c.signature), c.holds) << "minisign -V disagrees";
    int blake_asked = 0;
    // The BLAKE2b digest is handed over as a callback, so the check can ask for it only when
    // needed; the counter records how often it does.
    auto result = verify_installer_signature(key(), c.signature, installer(), [&] {
      ++blake_asked;
      return blake2b512(installer());
    });
    if (c.holds) {
      EXPECT_TRUE(result.has_value()) << result.error().text;
    } else {
      // Must be fatal, as reading error() of a result that holds a value is undefined.
      ASSERT_FALSE(result.has_value());
      // Every refusal gives the same text, whether the file is malformed, by another key or
      // altered.
      EXPECT_EQ(result.error().text, "downloaded installer failed signature verification");
    }
    // Zero is allowed too: a legacy signature covers the installer's bytes directly and needs no
    // digest.
    EXPECT_LE(blake_asked, 1);
  }
}

// --- the run's stages against nginx ---------------------------------------------

// nginx serving the release folders www/<case>/, logging each request URI.
struct ReleaseServer {
  // Declared before `nginx` and so destroyed after it: the folder with the configuration and logs
  // outlasts the process object.
  TempDir dir;
  std::string ca_pem;
  std::uint16_t port = 0;
  ChildProcess nginx;
  bool ok = false;

  ReleaseServer() {
    const std::string d = dir.path().string();
    // Leaving early keeps `ok` false, which the test asserts on before it sends anything.
    if (!test::make_test_certificates(dir.path() / "certs")) return;
    ca_pem = test::read_file(dir.path() / "certs" / "ca.pem");
    port = test::free_port();
    // The log format is the bare request URI, so requests() can compare whole lines. The temp
    // paths all point into the test's folder, so nginx needs no write access to its default ones.
    std::ofstream(dir.path() / "nginx.conf")
        << "pid " << d << "/nginx.pid;\nevents {}\nhttp {\n"
        << "  log_format uri '$request_uri';\n  access_log " << d << "/access.log uri;\n"
        << "  client_body_temp_path " << d << "; proxy_temp_path " << d << "; fastcgi_temp_path "
        << d << "; uwsgi_temp_path " << d << "; scgi_temp_path " << d << ";\n"
        << "  root " << d << "/www;\n"
        << "  server {\n    listen 127.0.0.1:" << port << " ssl http2;\n"
        << "    ssl_certificate " << d << "/certs/server.pem;\n"
        << "    ssl_certificate_key " << d << "/certs/server.key;\n  }\n}\n";
    // "daemon off" keeps nginx in the foreground, so the child started here stays the server
    // itself instead of forking and exiting.
    nginx = ChildProcess({"nginx", "-p", d, "-c", d + "/nginx.conf", "-g",
                          "daemon off; error_log stderr;"},
                         dir.path() / "nginx.out");
    ok = nginx.wait_for_port(port);
  }

  // The case name is the first path segment; it picks the folder under www and later tells the
  // cases apart in the shared log.
  std::string base(const std::string& name) const {
    return "https://127.0.0.1:" + std::to_string(port) + "/" + name;
  }

  // The URIs requested under /<name>/, in order.
  std::vector<std::string> requests(const std::string& name) const {
    std::vector<std::string> found;
    for (const auto& line : lines_of(test::read_file(dir.path() / "access.log"))) {
      // The closing slash keeps a name from matching a longer one that starts with it. For
      // "signed", the prefix "/signed/" is 6 + 2 characters, so "/signed/QuorrelClient-Setup.exe"
      // leaves "QuorrelClient-Setup.exe".
      if (line.rfind("/" + name + "/", 0) == 0) found.push_back(line.substr(name.size() + 2));
    }
    return found;
  }
};

TEST_F(PublisherSignature, TheRunStartsOnlyACorrectlySignedInstaller) {
  ReleaseServer server;
  ASSERT_TRUE(server.ok) << "nginx did not start";
  const std::string asset = "QuorrelClient-Setup.exe";
  struct Case {
    std::string name;
    bool key;
    std::optional<std::string> signature;  // the .minisig served, if any
    bool wrong_digest;
    std::optional<std::string> failure;  // after "Couldn't download ...:\n\n"
    std::vector<std::string> requests;
  };
  // The order matters, as the log is compared as a sequence: installer, checksum, then signature.
  // The last is not requested when the checksum fails or no key is set.
  const std::vector<std::string> three = {asset, asset + ".sha256", asset + ".minisig"};
  const std::vector<std::string> two = {asset, asset + ".sha256"};
  const std::vector<Case> cases = {
      {"signed", true, material->prehashed, false, {}, three},
      {"legacy", true, material->legacy, false, {}, three},
      {"missing", true, {}, false,
       "signature download failed: HTTP status client error (404 Not Found) for url (" +
           server.base("missing") + "/QuorrelClient-Setup.exe.minisig)",
       three},
      {"other-key", true, material->by_other_key, false,
       "downloaded installer failed signature verification", three},
      {"empty", true, "", false, "downloaded installer failed signature verification", three},
      {"checksum-first", true, material->prehashed, true,
       "downloaded installer failed checksum verification", two},
      {"keyless", false, material->by_other_key, false, {}, two},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path release = server.dir.path() / "www" / c.name;
    fs::create_directories(release);
    std::ofstream(release / asset, std::ios::binary) << material->installer;
    // The wrong digest has the right length of 64 hex digits, so it fails by comparison and not by
    // its form.
    std::ofstream(release / (asset + ".sha256"))
        << (c.wrong_digest ? std::string(64, '0') : sha256_hex(installer())) << "  " << asset
        << "\n";
    // With no signature set, no file is written and nginx answers 404, as the "missing" case
    // expects.
    if (c.signature) std::ofstream(release / (asset + ".minisig"), std::ios::binary) << *c.signature;

    // Stays empty for "keyless", which then succeeds although the signature on the server is by
    // another key.
    std::optional<PublisherKey> publisher;
    if (c.key) publisher = key();
    // Starts from the production stages and replaces four: client, URLs, staging and launch.
    // Download and verification stay real.
    Stages stages = production_stages_with(publisher);
    stages.build_http_client = [&]() -> std::expected<std::unique_ptr<HttpClient>, SetupError> {
      ClientProfile profile;
      // The server's certificate comes from the test's own CA, so the TLS handshake would fail
      // without this anchor.
      profile.extra_trust_anchors_pem = server.ca_pem;
      auto client = build_http_client_with(std::move(profile));
      if (!client) return std::unexpected(SetupError{render_http_failure(client.error())});
      return std::move(*client);
    };
    stages.release_urls = [&] { return release_urls_for(server.base(c.name)); };
    std::string staged;
    // Keeps a copy of the bytes that reach staging; if `staged` is still empty afterwards, the run
    // stopped before this stage.
    stages.stage_installer = [&](ByteBuffer& bytes) -> std::expected<StagedInstaller, SetupError> {
      staged.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      return StagedInstaller{};
    };
    // Reports success without starting anything, as the installer is only random bytes.
    stages.launch_installer = [](StagedInstaller&) -> std::expected<void, SetupError> { return {}; };
    SetupUi ui;
    ui.show_confirmation_box = [] {};
    // Returns only once the run has set the flag, checking every millisecond.
    ui.progress = [](DoneFlagRef flag) {
      while (!flag->is_set()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    ui.show_error_box = [](std::string_view) {};

    RunOutcome outcome = run_setup_with(stages, ui);
    if (c.failure) {
      EXPECT_EQ(outcome.exit_status, 1);
      EXPECT_EQ(outcome.failure_text, "Couldn't download Quorrel Client:\n\n" + *c.failure);
      EXPECT_TRUE(staged.empty()) << "staged after a failed check";
    } else {
      EXPECT_EQ(outcome.exit_status, 0) << outcome.failure_text.value_or("");
      EXPECT_EQ(staged, material->installer);
    }
    // Checked for successes and failures alike, so an extra, absent or reordered request fails the
    // case even if the outcome is right.
    EXPECT_EQ(server.requests(c.name), c.requests);
  }
}

}  // namespace
}  // namespace quorrel
