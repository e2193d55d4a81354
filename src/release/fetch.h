#pragma once
// The release fetches: the installer (three attempts), the checksum text
// (one attempt, decoded) and, with a publisher key, the signature file (one
// attempt, bytes as they came).

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "errors/setup_error.h"
#include "memory/byte_buffer.h"
#include "net/http_client.h"
#include "release/release.h"

namespace quorrel {

// Blocks the calling thread for the given time; replaced in tests.
using PauseFn = std::function<void(std::chrono::milliseconds)>;

// The digests the installer's buffer keeps while the body arrives: always
// the SHA-256; the BLAKE2b-512 too when a publisher's signature is checked.
struct InstallerDigests {
  bool blake2b512 = false;
};

// Up to MAX_DOWNLOAD_ATTEMPTS attempts, RETRY_PAUSE after each failed one
// (the last included); "download failed: " and the last attempt's text.
std::expected<ByteBuffer, SetupError> fetch_installer(HttpClient& client, std::string_view url,
                                                      InstallerDigests digests = {});
std::expected<ByteBuffer, SetupError> fetch_installer_with(HttpClient& client,
                                                           std::string_view url,
                                                           const PauseFn& pause,
                                                           InstallerDigests digests = {});

// One attempt; the body decoded to UTF-8 by the charset of its Content-Type
// and its byte order mark.
std::expected<std::string, SetupError> fetch_checksum_text(HttpClient& client,
                                                           std::string_view url);

// One attempt, as for the checksum file, with "signature download failed: "
// before the text of a send or status failure; the body is not decoded.
std::expected<std::string, SetupError> fetch_signature_file(HttpClient& client,
                                                            std::string_view url);

}  // namespace quorrel
