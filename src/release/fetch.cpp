#include "release/fetch.h"

#include <thread>

#include "text/text_decode.h"

namespace quorrel {
namespace {

// A final status from 400 to 599 ends a fetch as the client's status
// failure, reported against the final URL.
std::optional<HttpFailure> status_failure(const ResponseHead& head) {
  // Both bounds are inclusive: 400 and 599 give a failure, while 399 or 600 goes on to the body
  // read.
  if (head.status < 400 || head.status > 599) return std::nullopt;
  HttpFailure failure;
  failure.kind = HttpFailureKind::Status;
  failure.status = head.status;
  failure.url = head.final_url;
  return failure;
}

std::expected<ByteBuffer, HttpFailure> attempt_installer(HttpClient& client, std::string_view url,
                                                         InstallerDigests digests) {
  auto head = client.send(url);
  if (!head) return std::unexpected(std::move(head.error()));
  if (auto failure = status_failure(*head)) return std::unexpected(std::move(*failure));
  ByteBuffer body;
  // Hashed while it arrives, so verification needs no second pass.
  if (digests.blake2b512) {
    body.keep_blake2b512();
  } else {
    body.keep_sha256();
  }
  auto read = client.read_body(body);
  if (!read) return std::unexpected(std::move(read.error()));
  return body;
}

}  // namespace

std::expected<ByteBuffer, SetupError> fetch_installer_with(HttpClient& client,
                                                           std::string_view url,
                                                           const PauseFn& pause,
                                                           InstallerDigests digests) {
  std::string last_error;
  for (int attempt = 1; attempt <= MAX_DOWNLOAD_ATTEMPTS; ++attempt) {
    auto body = attempt_installer(client, url, digests);
    if (body) return std::move(*body);
    // Rendered now, in the system's language of this moment; replaces the
    // previous attempt's text.
    last_error = render_http_failure(body.error());
    pause(RETRY_PAUSE);
  }
  return std::unexpected(SetupError{"download failed: " + last_error});
}

std::expected<ByteBuffer, SetupError> fetch_installer(HttpClient& client, std::string_view url,
                                                      InstallerDigests digests) {
  return fetch_installer_with(
      client, url, [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }, digests);
}

namespace {

// One attempt at a small release file, as the checksum file is fetched:
// `prefix` before the text of a send or status failure, a failed body read
// with its text alone.
struct SmallFile {
  std::optional<std::string> content_type;
  ByteBuffer body;
};
std::expected<SmallFile, SetupError> fetch_small_file(HttpClient& client, std::string_view url,
                                                      std::string_view prefix) {
  auto head = client.send(url);
  if (!head) {
    return std::unexpected(SetupError{std::string(prefix) + render_http_failure(head.error())});
  }
  if (auto failure = status_failure(*head)) {
    return std::unexpected(SetupError{std::string(prefix) + render_http_failure(*failure)});
  }
  SmallFile file;
  file.content_type = head->content_type;
  if (auto read = client.read_body(file.body); !read) {
    return std::unexpected(SetupError{render_http_failure(read.error())});
  }
  return file;
}

}  // namespace

std::expected<std::string, SetupError> fetch_checksum_text(HttpClient& client,
                                                           std::string_view url) {
  auto file = fetch_small_file(client, url, "checksum download failed: ");
  if (!file) return std::unexpected(std::move(file.error()));
  return decode_text(file->body.bytes(), encoding_for_content_type(file->content_type));
}

std::expected<std::string, SetupError> fetch_signature_file(HttpClient& client,
                                                            std::string_view url) {
  auto file = fetch_small_file(client, url, "signature download failed: ");
  if (!file) return std::unexpected(std::move(file.error()));
  auto bytes = file->body.bytes();
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace quorrel
