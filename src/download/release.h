#pragma once
// Where the release files live and the fixed values of the HTTP client.

#include <chrono>
#include <string>
#include <string_view>

namespace quorrel {

inline constexpr std::string_view INSTALLER_ASSET_NAME = "QuorrelClient-Setup.exe";
inline constexpr std::string_view CHECKSUM_SUFFIX = ".sha256";
inline constexpr std::string_view USER_AGENT = "quorrelclient-bootstrap";

inline constexpr std::chrono::seconds HEAD_TIME_LIMIT{300};
inline constexpr std::chrono::seconds BODY_TIME_LIMIT{300};
inline constexpr std::chrono::seconds CONNECT_TIME_LIMIT{30};
inline constexpr std::chrono::seconds IDLE_CONNECTION_KEEP{90};
inline constexpr int REDIRECT_LIMIT = 10;

inline constexpr int MAX_DOWNLOAD_ATTEMPTS = 3;
inline constexpr std::chrono::seconds RETRY_PAUSE{1};

struct ReleaseUrls {
  std::string installer;  // base URL, "/", asset name
  std::string checksum;   // the installer URL followed by ".sha256"
};

// Builds both URLs from `base` by plain concatenation. Cannot fail.
ReleaseUrls release_urls_for(std::string_view base);

// The URLs of the release this program was built for.
ReleaseUrls release_urls();

}  // namespace quorrel
