#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "handoff/handoff.h"
#include "support/scoped_tmpdir_posix.h"

namespace quorrel {
namespace {

namespace fs = std::filesystem;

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
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }
  test::ScopedTmpdir tmpdir_;
  const fs::path& dir_ = tmpdir_.dir();
};

TEST_F(StandInHandoff, StagingOverALongerFileLeavesExactlyTheNewBytes) {
  fs::path target = dir_ / "QuorrelClient-Setup.exe";
  std::ofstream(target) << std::string(5000, 'x');
  auto staged = stage_installer(bytes_of("new installer"));
  ASSERT_TRUE(staged.has_value()) << staged.error().text;
  EXPECT_EQ(fs::path(*staged), target);
  EXPECT_EQ(read_file(target), "new installer");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
}

TEST_F(StandInHandoff, LargeInstallerIsWrittenInPiecesEachReportedAfterItIsInTheFile) {
  std::vector<std::uint8_t> installer((20 << 20) + 5);
  for (std::size_t i = 0; i < installer.size(); ++i) installer[i] = static_cast<std::uint8_t>(i % 251);
  fs::path target = dir_ / "QuorrelClient-Setup.exe";
  std::vector<std::size_t> reported;
  auto staged = stage_installer(installer, [&](std::size_t written) {
    reported.push_back(written);
    EXPECT_EQ(fs::file_size(target), written);  // what is reported is in the file
  });
  ASSERT_TRUE(staged.has_value()) << staged.error().text;
  EXPECT_EQ(reported, (std::vector<std::size_t>{8 << 20, 16 << 20, installer.size()}));
  std::string on_disk = read_file(target);
  ASSERT_EQ(on_disk.size(), installer.size());
  EXPECT_EQ(std::memcmp(on_disk.data(), installer.data(), installer.size()), 0);
}

TEST_F(StandInHandoff, EmptyInstallerGivesAnEmptyFileAndALaunchFailure) {
  auto staged = stage_installer({});
  ASSERT_TRUE(staged.has_value());
  EXPECT_EQ(fs::file_size(*staged), 0u);
  auto launched = launch_installer(*staged);
  ASSERT_FALSE(launched.has_value());
  EXPECT_EQ(launched.error().text.rfind("couldn't launch installer: ", 0), 0u) << launched.error().text;
  EXPECT_NE(launched.error().text.find(" (os error "), std::string::npos);
  EXPECT_TRUE(fs::exists(*staged));  // nothing is cleaned up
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
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::string expected = "0|" + *staged + "\n" + fs::current_path().string() + "\ninherited\n";
  EXPECT_EQ(read_file(record), expected);
}

}  // namespace
}  // namespace quorrel
