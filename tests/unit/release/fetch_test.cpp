/*
 * Runs the installer, checksum and signature downloads against a scripted HTTP client, without a
 * network. Each send takes the next answer from the script, and a following read_body serves the
 * body or the failure of that same answer. The installer is tried up to three times with a pause
 * after each failure, while the other two files get a single request. The tables fix the exact
 * failure texts as well as the results.
 */
#include "release/fetch.h"

#include <gtest/gtest.h>

#include <deque>
#include <variant>

namespace quorrel {
namespace {

// One scripted answer: a send failure, a head with a body, or a head whose
// body read fails.
struct Answer {
  std::variant<HttpFailure, ResponseHead> head;
  std::string body;
  // Matters only when head holds a ResponseHead, since read_body is what reports it.
  std::optional<HttpFailure> body_failure;
};

// The answer last sent stays in current_, so a body read belongs to the most recent request.
class ScriptedClient : public HttpClient {
 public:
  explicit ScriptedClient(std::deque<Answer> answers) : answers_(std::move(answers)) {}

  std::expected<ResponseHead, HttpFailure> send(std::string_view url) override {
    requests.emplace_back(url);
    // An exhausted script fails the test but still returns a failure, so the code under test can
    // finish; front() on an empty deque would be undefined.
    if (answers_.empty()) {
      ADD_FAILURE() << "a request beyond the script: " << url;
      return std::unexpected(
          HttpFailure{HttpFailureKind::Request, std::string(url), 0, {"unscripted"}});
    }
    // Copied before the pop, which destroys the element that front() refers to.
    current_ = answers_.front();
    answers_.pop_front();
    if (auto* f = std::get_if<HttpFailure>(&current_.head)) return std::unexpected(*f);
    return std::get<ResponseHead>(current_.head);
  }
  std::expected<void, HttpFailure> read_body(ByteBuffer& out) override {
    ++body_reads;
    if (current_.body_failure) return std::unexpected(*current_.body_failure);
    out.append({reinterpret_cast<const std::uint8_t*>(current_.body.data()), current_.body.size()});
    return {};
  }

  std::vector<std::string> requests;
  int body_reads = 0;

 private:
  std::deque<Answer> answers_;
  Answer current_;
};

const std::string URL = "https://h.test/d/QuorrelClient-Setup.exe";

// The head's URL differs from the one requested, so a failure text shows which of the two it was
// built from: status failures name the final URL, send failures the URL in their HttpFailure.
Answer ok(std::string body, std::uint16_t status = 200, std::optional<std::string> type = {}) {
  return {ResponseHead{status, "https://cdn.test/final", std::move(type), std::nullopt},
          std::move(body), std::nullopt};
}
// The body is there to show that it stays out of the failure text.
Answer status(std::uint16_t code) { return ok("error page", code); }
Answer timed_out() {
  return {HttpFailure{HttpFailureKind::Request, URL, 0, {"operation timed out"}}, {}, {}};
}
// The causes are joined in order with colons: "error trying to connect: tcp connect error:
// refused".
Answer refused() {
  return {HttpFailure{HttpFailureKind::Request, URL, 0, {"error trying to connect", "tcp connect error", "refused"}}, {}, {}};
}
// The send succeeds with status 200 and only the read fails. The failure carries no URL, so its
// text names none.
Answer body_stall() {
  Answer a = ok("");
  a.body_failure = HttpFailure{HttpFailureKind::Decode, std::nullopt, 0, {"operation timed out"}};
  return a;
}

std::string text_of(const ByteBuffer& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// Each case sets either body or error. An empty string in body is still set, so an empty installer
// counts as a success and is told apart from a failure.
struct InstallerCase {
  std::string name;
  std::deque<Answer> answers;
  int requests;
  int pauses;
  std::optional<std::string> body;   // success
  std::optional<std::string> error;  // failure text
};

TEST(FetchInstaller, AttemptsPausesAndTheLastText) {
  const std::string not_found =
      "download failed: HTTP status client error (404 Not Found) for url (https://cdn.test/final)";
  // A pause follows the last failure too: three 404s give 3 requests and 3 pauses, while a
  // time-out followed by a success gives 2 requests and 1 pause. Statuses 302 and 304 succeed with
  // their body; 404, 500, 503 and 599 fail. After three different failures only the third one's
  // text is returned.
  InstallerCase cases[] = {
      {"first attempt succeeds", {ok("MZ installer")}, 1, 0, "MZ installer", {}},
      {"second attempt succeeds", {timed_out(), ok("second")}, 2, 1, "second", {}},
      {"three 404s", {status(404), status(404), status(404)}, 3, 3, {}, not_found},
      {"different failures, the third shown",
       {timed_out(), status(500), refused()}, 3, 3, {},
       "download failed: error sending request for url (" + URL +
           "): error trying to connect: tcp connect error: refused"},
      {"body stall on the last attempt",
       {status(503), refused(), body_stall()}, 3, 3, {},
       "download failed: error decoding response body: operation timed out"},
      {"empty 200 body is an empty installer", {ok("")}, 1, 0, "", {}},
      {"304 is a success", {ok("not modified body", 304)}, 1, 0, "not modified body", {}},
      {"a redirect that ended the chain is a success", {ok("moved", 302)}, 1, 0, "moved", {}},
      {"599 fails", {status(599), status(599), status(599)}, 3, 3, {},
       "download failed: HTTP status server error (599 <unknown status code>) for url "
       "(https://cdn.test/final)"},
  };
  for (InstallerCase& c : cases) {
    ScriptedClient client(c.answers);
    int pauses = 0;
    // The pause is passed in as a callback, so the test counts pauses and checks their length
    // without sleeping.
    auto result = fetch_installer_with(client, URL, [&](std::chrono::milliseconds d) {
      EXPECT_GE(d, std::chrono::milliseconds(1000));
      ++pauses;
    });
    EXPECT_EQ(static_cast<int>(client.requests.size()), c.requests) << c.name;
    EXPECT_EQ(pauses, c.pauses) << c.name;
    // Each attempt starts again from the requested URL, not from the final one in an earlier head.
    for (const auto& r : client.requests) EXPECT_EQ(r, URL);
    if (c.body) {
      ASSERT_TRUE(result.has_value()) << c.name;
      EXPECT_EQ(text_of(*result), *c.body) << c.name;
    } else {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error().text, *c.error) << c.name;
    }
  }
}

TEST(FetchChecksumText, PrefixesDecodingAndNoRetry) {
  // The expected send failure still names URL without this suffix, because the text comes from the
  // scripted HttpFailure and not from the address passed in.
  const std::string url = URL + ".sha256";
  // A byte order mark is removed and outranks the charset: FF FE 61 00 62 00 reads as "ab" despite
  // windows-1252. That literal needs its length of 6, or it would end at the first NUL. Under the
  // label latin1, byte 80 becomes U+20AC, as windows-1252 has it. Literals are split after some
  // hex escapes because a following a or b would be read as another hex digit.
  struct Case {
    std::string name;
    Answer answer;
    std::optional<std::string> text;
    std::optional<std::string> error;
  } cases[] = {
      {"plain text", ok("abc  file\n"), "abc  file\n", {}},
      {"send failure is prefixed", timed_out(), {},
       "checksum download failed: error sending request for url (" + URL + "): operation timed out"},
      {"503 is prefixed", status(503), {},
       "checksum download failed: HTTP status server error (503 Service Unavailable) for url "
       "(https://cdn.test/final)"},
      {"404 is prefixed", status(404), {},
       "checksum download failed: HTTP status client error (404 Not Found) for url "
       "(https://cdn.test/final)"},
      {"body failure stands alone", body_stall(), {},
       "error decoding response body: operation timed out"},
      {"UTF-8 BOM removed", ok("\xEF\xBB\xBF" "abc"), "abc", {}},
      {"UTF-16LE BOM wins over the charset", ok(std::string("\xFF\xFE" "a\0b\0", 6), 200,
                                                "text/plain; charset=windows-1252"), "ab", {}},
      {"latin1 is windows-1252", ok("\x80\xE9", 200, "text/plain; charset=latin1"),
       "\u20ac\u00e9", {}},
      {"unknown label is UTF-8", ok("\xC3\xA9", 200, "text/plain; charset=no-such"), "\u00e9", {}},
      {"invalid UTF-8 becomes U+FFFD", ok("a\xFF" "b"), "a\uFFFD" "b", {}},
  };
  for (Case& c : cases) {
    // With one answer in the script, a retry would also run into the unscripted failure.
    ScriptedClient client({c.answer});
    auto result = fetch_checksum_text(client, url);
    EXPECT_EQ(client.requests.size(), 1u) << c.name;
    if (c.text) {
      ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().text;
      EXPECT_EQ(*result, *c.text) << c.name;
    } else {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error().text, *c.error) << c.name;
    }
  }
}

// The signature file is fetched as the checksum file is, with its own
// prefix, and its bytes are handed on undecoded.
TEST(FetchSignatureFile, PrefixesAndBytesAsTheyCame) {
  const std::string url = URL + ".minisig";
  // The first case holds a byte order mark, a byte that is invalid in UTF-8, a CRLF and a utf-16
  // label, so any decoding or newline change would alter the result.
  struct Case {
    std::string name;
    Answer answer;
    std::optional<std::string> bytes;
    std::optional<std::string> error;
  } cases[] = {
      {"bytes unchanged, no decoding", ok("\xEF\xBB\xBF" "a\xFF\r\n", 200, "text/plain; charset=utf-16"),
       "\xEF\xBB\xBF" "a\xFF\r\n", {}},
      {"send failure is prefixed", timed_out(), {},
       "signature download failed: error sending request for url (" + URL +
           "): operation timed out"},
      {"404 is prefixed", status(404), {},
       "signature download failed: HTTP status client error (404 Not Found) for url "
       "(https://cdn.test/final)"},
      {"500 is prefixed", status(500), {},
       "signature download failed: HTTP status server error (500 Internal Server Error) for url "
       "(https://cdn.test/final)"},
      {"body failure stands alone", body_stall(), {},
       "error decoding response body: operation timed out"},
  };
  for (Case& c : cases) {
    ScriptedClient client({c.answer});
    auto result = fetch_signature_file(client, url);
    // Comparing the whole list checks both that there was one request and that it went to the
    // signature's own URL.
    EXPECT_EQ(client.requests, std::vector<std::string>{url}) << c.name;
    if (c.bytes) {
      ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().text;
      EXPECT_EQ(*result, *c.bytes) << c.name;
    } else {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error().text, *c.error) << c.name;
    }
  }
}

}  // namespace
}  // namespace quorrel
