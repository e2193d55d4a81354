/*
 * Runs the checksum code with real digests, for which the expected outcome is fixed. Most cases
 * pass installer bytes and a checksum text to verify_installer and look for success or one of two
 * error texts: no token found, or a token that is not the digest. verify_installer_digest gets a
 * callable in place of the bytes, which shows when the digest is asked for. first_checksum_token
 * is tested alone for where a token starts and ends.
 */
#include "verify/verify.h"

#include <gtest/gtest.h>

#include <vector>

namespace quorrel {
namespace {

// SHA-256 of "abc" (FIPS 180-4 example) and of zero bytes.
constexpr std::string_view ABC_DIGEST =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr std::string_view ABC_DIGEST_UPPER =
    "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
constexpr std::string_view EMPTY_DIGEST =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// Joins up to three pieces by their lengths, not up to a NUL, so the one-character "\0" piece in
// the table below really reaches the text.
std::string s(std::string_view a, std::string_view b = {}, std::string_view c = {}) {
  return std::string(a).append(b).append(c);
}

// The two failures stay apart because a text without a token and a token that differs give
// different messages.
enum class Expect { Pass, Empty, Mismatch };

TEST(VerifyInstaller, ChecksumTextCases) {
  const auto abc = bytes_of("abc");
  std::string mixed(ABC_DIGEST);
  // Raises every second character, so the digest starts "Ba7816Bf"; digits come back from toupper
  // unchanged.
  for (std::size_t i = 0; i < mixed.size(); i += 2) mixed[i] = static_cast<char>(std::toupper(mixed[i]));

  struct Case {
    std::string name;
    std::string text;
    Expect expect;
  } cases[] = {
      {"empty", "", Expect::Empty},
      {"white space only", " \t\r\n\v\f\n  ", Expect::Empty},
      {"unicode white space only", "\u00a0\u3000\u2028\u0085\u1680\u205f", Expect::Empty},
      {"lower case, no line end", s(ABC_DIGEST), Expect::Pass},
      {"upper case", s(ABC_DIGEST_UPPER), Expect::Pass},
      {"mixed case", mixed, Expect::Pass},
      {"sha256sum layout with CRLF", s(ABC_DIGEST, "  QuorrelClient-Setup.exe\r\n"), Expect::Pass},
      {"binary marker layout", s(ABC_DIGEST, " *QuorrelClient-Setup.exe\n"), Expect::Pass},
      {"leading blank lines and tabs", s("\n\n \t", ABC_DIGEST, "\n"), Expect::Pass},
      {"no-break space ends the token", s(ABC_DIGEST, "\u00a0name"), Expect::Pass},
      {"ideographic space ends the token", s(ABC_DIGEST, "\u3000name"), Expect::Pass},
      {"next line ends the token", s(ABC_DIGEST, "\u0085"), Expect::Pass},
      {"wrong first token, right one next", s("deadbeef\n", ABC_DIGEST), Expect::Mismatch},
      {"63 characters", std::string(ABC_DIGEST.substr(0, 63)), Expect::Mismatch},
      {"65 characters", s(ABC_DIGEST, "0"), Expect::Mismatch},
      {"trailing comma", s(ABC_DIGEST, ","), Expect::Mismatch},
      {"trailing semicolon", s(ABC_DIGEST, ";"), Expect::Mismatch},
      {"trailing quote", s(ABC_DIGEST, "\""), Expect::Mismatch},
      {"FEFF before the digest", s("\ufeff", ABC_DIGEST), Expect::Mismatch},
      {"NUL is a token character", s(ABC_DIGEST, std::string_view("\0", 1)), Expect::Mismatch},
      {"BSD tag layout", s("SHA256 (QuorrelClient-Setup.exe) = ", ABC_DIGEST), Expect::Mismatch},
      {"algorithm prefix", s("sha256:", ABC_DIGEST), Expect::Mismatch},
      {"digest of another input", s(EMPTY_DIGEST), Expect::Mismatch},
      {"kelvin sign lowers to a non-digit", s(ABC_DIGEST.substr(0, 63), "\u212a"), Expect::Mismatch},
  };
  for (const Case& c : cases) {
    auto result = verify_installer(abc, c.text);
    switch (c.expect) {
      case Expect::Pass:
        EXPECT_TRUE(result.has_value()) << c.name;
        break;
      case Expect::Empty:
        // ASSERT rather than EXPECT, because the next line reads error(), which is there only when
        // the result holds no value.
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error().text, "checksum file was empty") << c.name;
        break;
      case Expect::Mismatch:
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error().text, "downloaded installer failed checksum verification")
            << c.name;
        break;
    }
  }
}

// An empty installer is no error in itself: it is hashed like any other input. With blank checksum
// text the empty-file message still comes first.
TEST(VerifyInstaller, EmptyInstallerPassesOnlyWithTheDigestOfZeroBytes) {
  std::vector<std::uint8_t> none;
  EXPECT_TRUE(verify_installer(none, s(EMPTY_DIGEST, "\n")).has_value());
  EXPECT_EQ(verify_installer(none, ABC_DIGEST).error().text,
            "downloaded installer failed checksum verification");
  EXPECT_EQ(verify_installer(none, "   ").error().text, "checksum file was empty");
}

TEST(VerifyInstaller, LargeBufferIsHashedWholeAndLeftUnchanged) {
  // One million 'a' bytes: a FIPS 180-4 test vector.
  std::vector<std::uint8_t> million(1000000, 'a');
  // Taken before the call, so that the last line can show that hashing wrote nothing into the
  // caller's buffer.
  const auto copy = million;
  EXPECT_TRUE(verify_installer(
                  million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0")
                  .has_value());
  EXPECT_EQ(million, copy);
}

TEST(VerifyInstaller, AKeptDigestIsAskedForOnlyWhenThereIsAToken) {
  int asked = 0;
  // Counts its calls through a reference to asked. Blank text must leave the count at 0, and the
  // matching and the differing token add one call each, which gives the final 2.
  auto digest = [&asked] {
    ++asked;
    return std::string(ABC_DIGEST);
  };
  EXPECT_EQ(verify_installer_digest(" \n", digest).error().text, "checksum file was empty");
  EXPECT_EQ(asked, 0);
  EXPECT_TRUE(verify_installer_digest(ABC_DIGEST_UPPER, digest).has_value());
  EXPECT_EQ(verify_installer_digest(EMPTY_DIGEST, digest).error().text,
            "downloaded installer failed checksum verification");
  EXPECT_EQ(asked, 2);
}

TEST(FirstChecksumToken, StopsAtTheFirstWhiteSpaceOfTheToken) {
  EXPECT_EQ(first_checksum_token("  ab\u2029cd"), "ab");
  // U+200A is skipped as leading white space, while U+200B starts the token and stays in it.
  EXPECT_EQ(first_checksum_token("\u200a\u200bx"), "\u200bx");  // U+200B is not white space
  EXPECT_EQ(first_checksum_token("tail"), "tail");
  // Both characters are white space, so there is no token at all, which is told apart from an
  // empty one.
  EXPECT_FALSE(first_checksum_token("\u2000\u202f").has_value());
}

}  // namespace
}  // namespace quorrel
