#pragma once
// Where the release files live and how often a download is tried.

#include <chrono>
#include <string>
#include <string_view>

#include "product/names.h"

namespace quorrel {

inline constexpr std::string_view CHECKSUM_SUFFIX = ".sha256";
inline constexpr std::string_view SIGNATURE_SUFFIX = ".minisig";

inline constexpr int MAX_DOWNLOAD_ATTEMPTS = 3;
inline constexpr std::chrono::seconds RETRY_PAUSE{1};

struct ReleaseUrls {
  std::string installer;  // base URL, "/", asset name
  std::string checksum;   // the installer URL followed by ".sha256"
  std::string signature;  // the installer URL followed by ".minisig"
};

// Builds the URLs from `base` by plain concatenation. Cannot fail.
ReleaseUrls release_urls_for(std::string_view base);

// The URLs of the release this program was built for.
ReleaseUrls release_urls();

}  // namespace quorrel
