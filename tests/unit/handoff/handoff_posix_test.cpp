/*
 * Checks stage_installer and launch_installer on real files, in a fresh folder that the fixture
 * provides through TMPDIR. The callbacks in StagingOptions let a test look at the file, or change
 * it, in the middle of a staging call. Successful results are read back from disk, and failures
 * are told apart by their text. The error numbers and system texts expected here are those of
 * Linux.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "handoff/handoff.h"
#include "support/scoped_tmpdir_posix.h"

namespace quorrel {
namespace {

namespace fs = std::filesystem;

// A missing file gives an empty string and not a failure, which the wait for the launched script's
// record relies on.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return std::move(bytes).str();
}

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// Points TMPDIR at a fresh folder for one test.
class StandInHandoff : public ::testing::Test {
 protected:
  // With an empty dir_ the target paths would be relative and the tests would write into the
  // working directory; a fatal failure in SetUp keeps the test body from running.
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }
  test::ScopedTmpdir tmpdir_;
  // Refers to a member of tmpdir_, so it has to be declared after it.
  const fs::path& dir_ = tmpdir_.dir();
};

TEST_F(StandInHandoff, StagingOverALongerFileLeavesExactlyTheNewBytes) {
  fs::path target = dir_ / "QuorrelClient-Setup.exe";
  // The unnamed stream closes at the end of the statement, so the 5000 bytes are in the file
  // before staging starts. The new content has 13 bytes; without truncation 4987 old ones would
  // stay behind it.
  std::ofstream(target) << std::string(5000, 'x');
  auto staged = stage_installer(bytes_of("new installer"));
  ASSERT_TRUE(staged.has_value()) << staged.error().text;
  EXPECT_EQ(fs::path(staged->path), target);
  EXPECT_EQ(read_file(target), "new installer");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
}

TEST_F(StandInHandoff, LargeInstallerIsWrittenInPiecesEachReportedAfterItIsInTheFile) {
  std::vector<std::uint8_t> installer((20 << 20) + 5);
  // 251 is prime and does not divide the 8 MiB piece size, so a piece written in another piece's
  // place would not match.
  for (std::size_t i = 0; i < installer.size(); ++i) installer[i] = static_cast<std::uint8_t>(i % 251);
  fs::path target = dir_ / "QuorrelClient-Setup.exe";
  std::vector<std::size_t> reported;
  StagingOptions options;
  options.written = [&](std::size_t written) {
    reported.push_back(written);
    EXPECT_EQ(fs::file_size(target), written);  // what is reported is in the file
  };
  auto staged = stage_installer(installer, options);
  ASSERT_TRUE(staged.has_value()) << staged.error().text;
  // These are running totals, not piece sizes: 20 MiB + 5 bytes goes out as 8 MiB, 8 MiB and 4 MiB
  // + 5.
  EXPECT_EQ(reported, (std::vector<std::size_t>{8 << 20, 16 << 20, installer.size()}));
  std::string on_disk = read_file(target);
  ASSERT_EQ(on_disk.size(), installer.size());
  EXPECT_EQ(std::memcmp(on_disk.data(), installer.data(), installer.size()), 0);
}

TEST_F(StandInHandoff, EmptyInstallerGivesAnEmptyFileAndALaunchFailure) {
  auto staged = stage_installer({});
  ASSERT_TRUE(staged.has_value());
  EXPECT_EQ(fs::file_size(staged->path), 0u);
  auto launched = launch_installer(*staged);
  ASSERT_FALSE(launched.has_value());
  EXPECT_EQ(launched.error().text.rfind("couldn't launch installer: ", 0), 0u) << launched.error().text;
  EXPECT_NE(launched.error().text.find(" (os error "), std::string::npos);
  EXPECT_TRUE(fs::exists(staged->path));  // nothing is cleaned up
}

TEST_F(StandInHandoff, UnwritableFileGivesTheSystemTextAlone) {
  fs::path target = dir_ / "QuorrelClient-Setup.exe";
  fs::create_directory(target);  // a directory cannot be opened for writing
  auto staged = stage_installer(bytes_of("x"));
  ASSERT_FALSE(staged.has_value());
  EXPECT_EQ(staged.error().text, "Is a directory (os error 21)");
}

TEST_F(StandInHandoff, LaunchedInstallerGetsItsPathAloneEnvironmentAndDirectory) {
  fs::path record = dir_ / "record.txt";
  // The script records three lines: its argument count with its own path, its working directory,
  // and the variable it should inherit.
  std::string script = "#!/bin/sh\n{ echo \"$#|$0\"; pwd; echo \"$QUORREL_TEST_MARK\"; } > '" +
                       record.string() + "'\n";
  auto staged = stage_installer(bytes_of(script));
  ASSERT_TRUE(staged.has_value());
  setenv("QUORREL_TEST_MARK", "inherited", 1);
  auto launched = launch_installer(*staged);
  unsetenv("QUORREL_TEST_MARK");
  ASSERT_TRUE(launched.has_value()) << launched.error().text;
  // Not waited for: the record appears a little later.
  for (int i = 0; i < 250 && std::ranges::count(read_file(record), '\n') < 3; ++i) {
    // At most 250 waits of 20 ms, about 5 seconds. The loop counts line ends because the script
    // writes its lines one by one, so the record can be seen half written.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::string expected = "0|" + staged->path + "\n" + fs::current_path().string() + "\ninherited\n";
  EXPECT_EQ(read_file(record), expected);
}

// Another process changes the file between its write and the hold: the
// held file is not what was verified, so staging fails and nothing may be
// started; the file is left as that process made it.
TEST_F(StandInHandoff, FileChangedBetweenWriteAndHoldIsNotHandedOn) {
  const std::string mismatch = "downloaded installer failed checksum verification";
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
    std::string text;
  } cases[] = {
      {"one byte changed", [](const fs::path& p) {
         // Opening for reading as well as writing keeps the content; for writing alone it would be
         // cut to nothing. Byte 3, the first space, becomes X and the size stays the same.
         std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(3);
         f.put('X');
       }, mismatch},
      {"bytes added", [](const fs::path& p) { std::ofstream(p, std::ios::app) << "tail"; }, mismatch},
      {"replaced by a file of the same size", [](const fs::path& p) {
         fs::path other = p.parent_path() / "other";
         std::ofstream(other) << std::string(fs::file_size(p), 'r');
         fs::rename(other, p);
       }, mismatch},
      {"replaced by a symbolic link to the same bytes", [](const fs::path& p) {
         // The bytes read through the link are the same, so comparing content alone would pass;
         // the expected text shows that the link itself is refused.
         fs::path copy = p.parent_path() / "copy";
         fs::copy_file(p, copy);
         fs::remove(p);
         fs::create_symlink(copy, p);
       }, "Too many levels of symbolic links (os error 40)"},
      {"deleted", [](const fs::path& p) { fs::remove(p); }, "No such file or directory (os error 2)"},
  };
  const auto installer = bytes_of("the verified installer bytes");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool called = false;
    StagingOptions options;
    options.after_write = [&](const NativePath& path) {
      called = true;
      c.change(path);
    };
    auto staged = stage_installer(installer, options);
    EXPECT_TRUE(called);
    ASSERT_FALSE(staged.has_value());
    EXPECT_EQ(staged.error().text, c.text);
    // Clears the path for the next case. For a symbolic link this removes the link and not its
    // target; after "deleted" there is nothing left, which fs::remove reports without throwing.
    fs::remove(dir_ / "QuorrelClient-Setup.exe");
  }
  // Untouched, the same bytes pass the check, also with the digest given.
  StagingOptions other_digest;
  // The file is left unchanged here, so the mismatch can only come from the digest that was given.
  other_digest.digest = std::string(64, '0');
  auto staged = stage_installer(installer, other_digest);
  ASSERT_FALSE(staged.has_value());  // a digest of other bytes
  EXPECT_EQ(staged.error().text, mismatch);
  staged = stage_installer(installer);
  EXPECT_TRUE(staged.has_value()) << staged.error().text;
}

// A link at the staging path is never written through: the file it leads to
// stays as it was (or is not created), and the text is the system's.
TEST_F(StandInHandoff, LinksAtTheStagingPathAreNotWrittenThrough) {
  const fs::path target = dir_ / "QuorrelClient-Setup.exe";
  const fs::path elsewhere = dir_ / "elsewhere";
  struct Case {
    const char* name;
    std::function<void()> plant;
    std::string text;
  } cases[] = {
      {"symbolic link to a file", [&] {
         std::ofstream(elsewhere) << "someone else's file";
         fs::create_symlink(elsewhere, target);
       }, "Too many levels of symbolic links (os error 40)"},
      {"dangling symbolic link", [&] { fs::create_symlink(elsewhere, target); },
       "Too many levels of symbolic links (os error 40)"},
      {"second hard link", [&] {
         // A second hard link looks like any regular file; its link count of 2 is what tells it
         // apart.
         std::ofstream(elsewhere) << "someone else's file";
         fs::create_hard_link(elsewhere, target);
       }, "Too many links (os error 31)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.plant();
    // Taken before staging: the dangling link's case must end with no file at elsewhere, the other
    // two with its old text.
    const bool had_file = fs::exists(elsewhere);
    auto staged = stage_installer(bytes_of("installer"));
    ASSERT_FALSE(staged.has_value());
    EXPECT_EQ(staged.error().text, c.text);
    if (had_file) {
      EXPECT_EQ(read_file(elsewhere), "someone else's file");
    } else {
      EXPECT_FALSE(fs::exists(elsewhere));
    }
    fs::remove(target);
    fs::remove(elsewhere);
  }
}

// The proof covers every piece of a large file, not only its start: one
// bit changed anywhere after the write is caught.
TEST_F(StandInHandoff, ABitChangedAnywhereInALargeStagedFileIsCaught) {
  std::vector<std::uint8_t> installer((20 << 20) + 5);
  for (std::size_t i = 0; i < installer.size(); ++i)
    installer[i] = static_cast<std::uint8_t>(i * 7 / 3);
  // The first byte, the last byte of the first 8 MiB piece, one inside the third piece (which
  // starts at 16 MiB), and the last byte of the file.
  for (std::size_t at :
       {std::size_t{0}, std::size_t{(8 << 20) - 1}, std::size_t{17 << 20}, installer.size() - 1}) {
    SCOPED_TRACE(at);
    StagingOptions options;
    options.after_write = [at](const NativePath& path) {
      std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
      f.seekg(static_cast<std::streamoff>(at));
      const char byte = static_cast<char>(f.get() ^ 0x10);
      // Reading the byte moved the position on by one, so this goes back to put the changed byte
      // in its own place. A file stream also needs a seek between a read and a write.
      f.seekp(static_cast<std::streamoff>(at));
      f.put(byte);
    };
    auto staged = stage_installer(installer, options);
    ASSERT_FALSE(staged.has_value());
    EXPECT_EQ(staged.error().text, "downloaded installer failed checksum verification");
  }
  auto staged = stage_installer(installer);
  EXPECT_TRUE(staged.has_value()) << staged.error().text;
}

}  // namespace
}  // namespace quorrel
