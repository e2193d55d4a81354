#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "errors/io_failure.h"
#include "handoff/handoff.h"
#include "text/utf16.h"

namespace quorrel {
namespace {

// The pointer borrows from s, so a temporary argument is good only until the end of the calling
// expression. The cast relies on wchar_t being 16 bits wide on Windows.
const wchar_t* w(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

// The view carries its length, so zero bytes survive; the launch test passes a whole executable
// through here.
std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// Shares reading and writing so that the open succeeds beside a handle that is still writing, such
// as the child's record file while the launch test polls it.
std::string read_all(const std::u16string& path) {
  HANDLE file = CreateFileW(w(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  // A marker instead of an empty string keeps a failed open from passing as an empty file. It
  // holds no newline, so the polling loop below treats it as not ready yet.
  if (file == INVALID_HANDLE_VALUE) return "<cannot open>";
  std::string out;
  char buffer[4096];
  // End of file is a successful read of zero bytes, hence the two loop conditions. A read error
  // also ends the loop and yields the bytes gathered so far.
  DWORD n = 0;
  while (ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0) out.append(buffer, n);
  CloseHandle(file);
  return out;
}

// GetTempPathW returns the length without the terminator, and its path ends in a backslash, so
// callers append a file name directly.
std::u16string temp_directory() {
  wchar_t buffer[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
  return std::u16string(reinterpret_cast<char16_t*>(buffer), n);
}

TEST(WindowsStaging, WritesIntoTheTempDirectoryAndEmptiesALongerFile) {
  const std::u16string expected = temp_directory() + u"QuorrelClient-Setup.exe";
  auto first = stage_installer(bytes_of(std::string(100000, 'o')));
  ASSERT_TRUE(first.has_value()) << first.error().text;
  EXPECT_EQ(first->path, expected);
  // The literal is two backslashes before the name: joining must not add a second separator to a
  // directory that already ends in one.
  EXPECT_EQ(first->path.find(u"\\\\QuorrelClient"), std::u16string::npos);
  // The hold denies writing, so staging again at the same path needs it released first.
  first->hold.release();

  // 17 bytes go over 100000. Without truncation the file would keep its old length, with the tail
  // of 'o' bytes after the new text.
  auto second = stage_installer(bytes_of("shorter installer"));
  ASSERT_TRUE(second.has_value()) << second.error().text;
  EXPECT_EQ(read_all(second->path), "shorter installer");
}

TEST(WindowsStaging, FileHeldOpenWithoutSharingGivesTheWindowsTextAlone) {
  const std::u16string path = temp_directory() + u"QuorrelClient-Setup.exe";
  // Share mode 0 makes every other open fail while this handle lives. OPEN_ALWAYS creates the file
  // if no earlier test left one.
  HANDLE holder = CreateFileW(w(path), GENERIC_READ, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  auto staged = stage_installer(bytes_of("x"));
  // Closed before the assertions, since a failing ASSERT returns at once and would leave the path
  // blocked for later tests.
  CloseHandle(holder);
  ASSERT_FALSE(staged.has_value());
  EXPECT_EQ(staged.error().text,
            render_io_failure(IoFailure::from_system_code(ERROR_SHARING_VIOLATION)));
  // That prefix belongs to launch failures; a staging failure carries the system text alone.
  EXPECT_EQ(staged.error().text.find("couldn't launch installer"), std::string::npos);
}

// Expected texts go through the library's own renderer, so the tests check which code was reported
// rather than a fixed wording.
std::string system_text(DWORD code) {
  return render_io_failure(IoFailure::from_system_code(static_cast<std::int32_t>(code)));
}

// From the check until the start has returned, no other process can write,
// delete, rename or replace the staged file; reading it stays possible.
TEST(WindowsStaging, TheHeldFileCannotBeWrittenDeletedRenamedOrReplaced) {
  auto staged = stage_installer(bytes_of("held installer"));
  ASSERT_TRUE(staged.has_value()) << staged.error().text;
  const std::u16string& path = staged->path;
  const std::u16string other = temp_directory() + u"quorrel-other-file";
  const std::u16string moved = temp_directory() + u"quorrel-moved-file";
  {
    // The replacement source has to exist, or the replace attempt below would fail for lack of it
    // and prove nothing about the hold.
    HANDLE f = CreateFileW(w(other), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    CloseHandle(f);
  }

  // This open offers every kind of sharing, so a sharing violation can only come from what the
  // hold refuses to share.
  HANDLE writer = CreateFileW(w(path), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
  EXPECT_FALSE(DeleteFileW(w(path)));
  EXPECT_FALSE(MoveFileExW(w(path), w(moved), 0));
  EXPECT_FALSE(MoveFileExW(w(other), w(path), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(read_all(path), "held installer");

  staged->hold.release();
  // The same delete that failed above now succeeds, which shows that the hold was what prevented
  // it.
  EXPECT_TRUE(DeleteFileW(w(path))) << GetLastError();
  DeleteFileW(w(other));
  // This name exists only if the rename wrongly went through; otherwise the call fails and the
  // result is ignored.
  DeleteFileW(w(moved));
}

// Another process changes the file between its write and the hold: staging
// fails, so nothing is started, and the file is left as that process made it.
TEST(WindowsStaging, FileChangedBetweenWriteAndHoldIsNotHandedOn) {
  const std::string mismatch = "downloaded installer failed checksum verification";
  const std::u16string other = temp_directory() + u"quorrel-other-file";
  // Kept outside the cases because the last one must leave its handle open after the change
  // returns, while stage_installer tries to take its hold.
  HANDLE writer = INVALID_HANDLE_VALUE;
  // OPEN_EXISTING appends at the end of the file, while CREATE_ALWAYS starts an empty one. A
  // failing ASSERT in here leaves only the lambda, not the test.
  auto write_file = [](const std::u16string& path, DWORD disposition, std::string_view bytes) {
    HANDLE f = CreateFileW(w(path), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           disposition, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE) << GetLastError();
    if (disposition == OPEN_EXISTING) SetFilePointer(f, 0, nullptr, FILE_END);
    DWORD n = 0;
    WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
    CloseHandle(f);
  };
  struct Case {
    const char* name;
    std::function<void(const std::u16string&)> change;
    std::string text;
  } cases[] = {
      {"one byte changed", [](const std::u16string& p) {
         // Offset 3 is the space after "the", so the file becomes "theXverified installer bytes":
         // still 28 bytes, and only a comparison of contents can notice.
         HANDLE f = CreateFileW(w(p), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
         SetFilePointer(f, 3, nullptr, FILE_BEGIN);
         DWORD n = 0;
         WriteFile(f, "X", 1, &n, nullptr);
         CloseHandle(f);
       }, mismatch},
      {"bytes added", [&](const std::u16string& p) { write_file(p, OPEN_EXISTING, "tail"); }, mismatch},
      {"replaced by a file of the same size", [&](const std::u16string& p) {
         // 28 bytes matches the installer's size, so the length cannot give the replacement away.
         write_file(other, CREATE_ALWAYS, std::string(28, 'r'));
         EXPECT_TRUE(MoveFileExW(w(other), w(p), MOVEFILE_REPLACE_EXISTING)) << GetLastError();
       }, mismatch},
      {"deleted", [](const std::u16string& p) { DeleteFileW(w(p)); }, system_text(ERROR_FILE_NOT_FOUND)},
      {"held open for writing", [&](const std::u16string& p) {
         // This handle shares reading and writing, yet the hold refuses to coexist with a writer,
         // so taking it gives a sharing violation instead of a checksum mismatch.
         writer = CreateFileW(w(p), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
       }, system_text(ERROR_SHARING_VIOLATION)},
  };
  const auto installer = bytes_of("the verified installer bytes");
  // Guards the literal 28 in the replacement case; if the installer text changes, both must change
  // together.
  ASSERT_EQ(installer.size(), 28u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool called = false;
    StagingOptions options;
    // The hook runs after the bytes are written and before the hold is taken, which is the only
    // gap where another process could get in.
    options.after_write = [&](const NativePath& path) {
      called = true;
      c.change(path);
    };
    auto staged = stage_installer(installer, options);
    // Without this check, a staging that failed before reaching the hook could pass for a detected
    // change.
    EXPECT_TRUE(called);
    ASSERT_FALSE(staged.has_value());
    EXPECT_EQ(staged.error().text, c.text);
    // An open writer would make the final staging below fail with a sharing violation.
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
    writer = INVALID_HANDLE_VALUE;
  }
  // With no interference the same bytes stage successfully, so the failed attempts left nothing
  // behind that blocks the path.
  auto staged = stage_installer(installer);
  EXPECT_TRUE(staged.has_value()) << staged.error().text;
}

// The held file is read piece by piece, each piece through a handle opened
// again from the hold: one bit changed in any piece of a large file is
// caught, and the untouched file passes.
TEST(WindowsStaging, ABitChangedAnywhereInALargeStagedFileIsCaught) {
  std::vector<std::uint8_t> installer((20 << 20) + 5);
  for (std::size_t i = 0; i < installer.size(); ++i)
    installer[i] = static_cast<std::uint8_t>(i * 7 / 3);
  for (DWORD at : {DWORD{0}, DWORD{(8 << 20) - 1}, DWORD{17 << 20},
                   static_cast<DWORD>(installer.size() - 1)}) {
    SCOPED_TRACE(at);
    StagingOptions options;
    options.after_write = [at](const NativePath& path) {
      HANDLE f = CreateFileW(w(path), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                             OPEN_EXISTING, 0, nullptr);
      ASSERT_NE(f, INVALID_HANDLE_VALUE) << GetLastError();
      unsigned char byte = 0;
      DWORD n = 0;
      SetFilePointer(f, static_cast<LONG>(at), nullptr, FILE_BEGIN);
      ReadFile(f, &byte, 1, &n, nullptr);
      byte ^= 0x10;
      SetFilePointer(f, static_cast<LONG>(at), nullptr, FILE_BEGIN);
      WriteFile(f, &byte, 1, &n, nullptr);
      CloseHandle(f);
    };
    auto staged = stage_installer(installer, options);
    ASSERT_FALSE(staged.has_value());
    EXPECT_EQ(staged.error().text, "downloaded installer failed checksum verification");
  }
  auto staged = stage_installer(installer);
  ASSERT_TRUE(staged.has_value()) << staged.error().text;
  EXPECT_EQ(read_all(staged->path).size(), installer.size());
}

// A hard link at the staging path is not written through: the file it
// shares its bytes with stays as it was.
TEST(WindowsStaging, AFileWithOtherHardLinksIsNotWritten) {
  const std::u16string path = temp_directory() + u"QuorrelClient-Setup.exe";
  const std::u16string elsewhere = temp_directory() + u"quorrel-someone-elses-file";
  // CreateHardLinkW fails if the new name already exists, so a file left by an earlier test has to
  // go first.
  DeleteFileW(w(path));
  HANDLE f = CreateFileW(w(elsewhere), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  WriteFile(f, "someone else's file", 19, &n, nullptr);
  CloseHandle(f);
  ASSERT_TRUE(CreateHardLinkW(w(path), w(elsewhere), nullptr)) << GetLastError();

  auto staged = stage_installer(bytes_of("installer"));
  ASSERT_FALSE(staged.has_value());
  EXPECT_EQ(staged.error().text, system_text(ERROR_TOO_MANY_LINKS));
  EXPECT_EQ(read_all(elsewhere), "someone else's file");
  // Removing one name leaves the other intact. If the link stayed, later stagings would meet a
  // file with two links and be refused.
  DeleteFileW(w(path));
  DeleteFileW(w(elsewhere));
}

// A symbolic link at the staging path is not followed, where the system can
// make one.
TEST(WindowsStaging, ASymbolicLinkAtTheStagingPathIsNotFollowed) {
  const std::u16string path = temp_directory() + u"QuorrelClient-Setup.exe";
  const std::u16string elsewhere = temp_directory() + u"quorrel-link-target";
  // The link name must be free for the link to be made, and the target must be absent so that its
  // absence afterwards shows nothing was created through the link.
  DeleteFileW(w(path));
  DeleteFileW(w(elsewhere));
  if (!CreateSymbolicLinkW(w(path), w(elsewhere), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    GTEST_SKIP() << "no symbolic link can be made here (error " << GetLastError() << ")";
  }
  // Wine 8 answers success and makes nothing.
  DWORD attributes = GetFileAttributesW(w(path));
  // INVALID_FILE_ATTRIBUTES has every bit set, so it would pass the reparse point test if it were
  // not ruled out first.
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    GTEST_SKIP() << "the system reported a symbolic link but made none";
  }
  auto staged = stage_installer(bytes_of("installer"));
  ASSERT_FALSE(staged.has_value());
  EXPECT_EQ(staged.error().text, system_text(681));
  EXPECT_EQ(GetFileAttributesW(w(elsewhere)), INVALID_FILE_ATTRIBUTES);
  DeleteFileW(w(path));
}

// Staging zero bytes succeeds; the failure appears only when Windows is asked to run a file that
// is no executable. The system's wording and number are left open, and rfind with position 0 tests
// that the text starts with the prefix.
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
  // Binary mode keeps each newline a single byte, as the parent expects. The second newline also
  // tells the parent that the record is complete.
  std::ofstream out(record, std::ios::binary);
  out << utf16_to_utf8_lossy(command_line) << "\n"
      << utf16_to_utf8_lossy(std::u16string(reinterpret_cast<char16_t*>(directory), n)) << "\n";
}

TEST(WindowsLaunch, InstallerGetsItsQuotedPathAloneAndTheSameDirectoryAndEnvironment) {
  // The child's filter already leaves this test out; the guard keeps a child from launching
  // further children if the filter does not apply.
  if (std::getenv(RECORD_VARIABLE) != nullptr) GTEST_SKIP();
  wchar_t self[MAX_PATH + 1];
  DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH + 1);
  std::string own_bytes = read_all(std::u16string(reinterpret_cast<char16_t*>(self), length));
  // Rules out the short marker that read_all gives when the program's file cannot be opened.
  ASSERT_GT(own_bytes.size(), 1000u);

  const std::string record = utf16_to_utf8_lossy(temp_directory()) + "quorrel-child-record.txt";
  // A record from an earlier run would satisfy the polling loop before the new child had written
  // anything.
  DeleteFileA(record.c_str());
  auto staged = stage_installer(bytes_of(own_bytes));
  ASSERT_TRUE(staged.has_value()) << staged.error().text;

  // The variables are set in this process because the child is expected to inherit its
  // environment. They select the recording test and tell it where to write.
  SetEnvironmentVariableA(RECORD_VARIABLE, record.c_str());
  SetEnvironmentVariableA("GTEST_FILTER", "WindowsLaunchChild.*");
  auto launched = launch_installer(*staged);
  // A null value deletes the variable. This comes before the assertion so that a failed launch
  // cannot leave the settings behind for other tests.
  SetEnvironmentVariableA(RECORD_VARIABLE, nullptr);
  SetEnvironmentVariableA("GTEST_FILTER", nullptr);
  ASSERT_TRUE(launched.has_value()) << launched.error().text;

  // The launch does not wait; the record appears when the child has run.
  std::string got;
  // Waits at most 300 times 50 ms, about 15 seconds, and stops early once both lines have arrived.
  for (int i = 0; i < 300 && std::ranges::count(got, '\n') < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    got = read_all(utf8_to_utf16(record));
  }
  wchar_t directory[MAX_PATH + 1];
  DWORD n = GetCurrentDirectoryW(MAX_PATH + 1, directory);
  // The command line must be the quoted path and nothing more; any argument would show up before
  // the first newline.
  std::string expected = "\"";
  expected.append(utf16_to_utf8_lossy(staged->path)).append("\"\n");
  expected.append(utf16_to_utf8_lossy(std::u16string(reinterpret_cast<char16_t*>(directory), n)));
  expected.append("\n");
  EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace quorrel
