#pragma once
// The two release fetches: the installer (three attempts) and the checksum
// text (one attempt, decoded).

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

// Up to MAX_DOWNLOAD_ATTEMPTS attempts, RETRY_PAUSE after each failed one
// (the last included); "download failed: " and the last attempt's text.
std::expected<ByteBuffer, SetupError> fetch_installer(HttpClient& client, std::string_view url);
std::expected<ByteBuffer, SetupError> fetch_installer_with(HttpClient& client,
                                                           std::string_view url,
                                                           const PauseFn& pause);

// One attempt; the body decoded to UTF-8 by the charset of its Content-Type
// and its byte order mark.
std::expected<std::string, SetupError> fetch_checksum_text(HttpClient& client,
                                                           std::string_view url);

}  // namespace quorrel
