#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "errors/io_failure.h"
#include "handoff/handoff.h"
#include "text/utf16.h"

namespace quorrel {
namespace {

const wchar_t* w(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

std::string read_all(const std::u16string& path) {
  HANDLE file = CreateFileW(w(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "<cannot open>";
  std::string out;
  char buffer[4096];
  DWORD n = 0;
  while (ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0) out.append(buffer, n);
  CloseHandle(file);
  return out;
}

std::u16string temp_directory() {
  wchar_t buffer[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
  return std::u16string(reinterpret_cast<char16_t*>(buffer), n);
}

TEST(WindowsStaging, WritesIntoTheTempDirectoryAndEmptiesALongerFile) {
  const std::u16string expected = temp_directory() + u"QuorrelClient-Setup.exe";
  auto first = stage_installer(bytes_of(std::string(100000, 'o')));
  ASSERT_TRUE(first.has_value()) << first.error().text;
  EXPECT_EQ(*first, expected);
  EXPECT_EQ(first->find(u"\\\\QuorrelClient"), std::u16string::npos);

  auto second = stage_installer(bytes_of("shorter installer"));
  ASSERT_TRUE(second.has_value()) << second.error().text;
  EXPECT_EQ(read_all(*second), "shorter installer");
}

TEST(WindowsStaging, FileHeldOpenWithoutSharingGivesTheWindowsTextAlone) {
  const std::u16string path = temp_directory() + u"QuorrelClient-Setup.exe";
  HANDLE holder = CreateFileW(w(path), GENERIC_READ, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  auto staged = stage_installer(bytes_of("x"));
  CloseHandle(holder);
  ASSERT_FALSE(staged.has_value());
  EXPECT_EQ(staged.error().text,
            render_io_failure(IoFailure::from_system_code(ERROR_SHARING_VIOLATION)));
  EXPECT_EQ(staged.error().text.find("couldn't launch installer"), std::string::npos);
}

TEST(WindowsLaunch, EmptyInstallerFailsWithThePrefixedWindowsText) {
  auto staged = stage_installer({});
  ASSERT_TRUE(staged.has_value());
  auto launched = launch_installer(*staged);
  ASSERT_FALSE(launched.has_value());
  const std::string& text = launched.error().text;
  EXPECT_EQ(text.rfind("couldn't launch installer: ", 0), 0u) << text;
  EXPECT_NE(text.find(" (os error "), std::string::npos) << text;
}

// The launched "installer" is this very test program, told through its
// environment to run only the recording test below.
constexpr const char* RECORD_VARIABLE = "QUORREL_CHILD_RECORD";

TEST(WindowsLaunchChild, RecordsWhatItWasGiven) {
  const char* record = std::getenv(RECORD_VARIABLE);
  if (record == nullptr) GTEST_SKIP() << "runs only as the launched child";
  std::u16string command_line(reinterpret_cast<const char16_t*>(GetCommandLineW()));
  wchar_t directory[MAX_PATH + 1];
  DWORD n = GetCurrentDirectoryW(MAX_PATH + 1, directory);
  std::ofstream out(record, std::ios::binary);
  out << utf16_to_utf8_lossy(command_line) << "\n"
      << utf16_to_utf8_lossy(std::u16string(reinterpret_cast<char16_t*>(directory), n)) << "\n";
}

TEST(WindowsLaunch, InstallerGetsItsQuotedPathAloneAndTheSameDirectoryAndEnvironment) {
  if (std::getenv(RECORD_VARIABLE) != nullptr) GTEST_SKIP();
  wchar_t self[MAX_PATH + 1];
  DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH + 1);
  std::string own_bytes = read_all(std::u16string(reinterpret_cast<char16_t*>(self), length));
  ASSERT_GT(own_bytes.size(), 1000u);

  const std::string record = utf16_to_utf8_lossy(temp_directory()) + "quorrel-child-record.txt";
  DeleteFileA(record.c_str());
  auto staged = stage_installer(bytes_of(own_bytes));
  ASSERT_TRUE(staged.has_value()) << staged.error().text;

  SetEnvironmentVariableA(RECORD_VARIABLE, record.c_str());
  SetEnvironmentVariableA("GTEST_FILTER", "WindowsLaunchChild.*");
  auto launched = launch_installer(*staged);
  SetEnvironmentVariableA(RECORD_VARIABLE, nullptr);
  SetEnvironmentVariableA("GTEST_FILTER", nullptr);
  ASSERT_TRUE(launched.has_value()) << launched.error().text;

  // The launch does not wait; the record appears when the child has run.
  std::string got;
  for (int i = 0; i < 300 && std::ranges::count(got, '\n') < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    got = read_all(utf8_to_utf16(record));
  }
  wchar_t directory[MAX_PATH + 1];
  DWORD n = GetCurrentDirectoryW(MAX_PATH + 1, directory);
  std::string expected = "\"";
  expected.append(utf16_to_utf8_lossy(*staged)).append("\"\n");
  expected.append(utf16_to_utf8_lossy(std::u16string(reinterpret_cast<char16_t*>(directory), n)));
  expected.append("\n");
  EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace quorrel
