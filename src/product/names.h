#pragma once
// The names this program goes by outside: the release file it downloads
// (also the name of the staged file) and its user agent. A leaf, so that
// every room may name them without knowing the others.

#include <string_view>

namespace quorrel {

inline constexpr std::string_view INSTALLER_ASSET_NAME = "QuorrelClient-Setup.exe";
inline constexpr std::string_view USER_AGENT = "quorrelclient-bootstrap";

}  // namespace quorrel
