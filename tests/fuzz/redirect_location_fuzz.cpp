// Redirect Location resolution on arbitrary bytes.
//
// Input: "BASE\0LOCATION", or only a Location, which is then resolved
// against the installer URL as a real redirect would be. Properties:
//  - a resolved URL serializes to a text that parses back to the same text;
//  - an http or https result has a host, and what goes on the wire (request
//    target, Host, Referer) holds no blank, control or non-ASCII byte, so no
//    Location can split a request line or add a header;
//  - a Location that is itself an absolute URL "scheme://..." resolves to
//    what it parses to alone.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "url/url.h"

namespace {

constexpr std::string_view INSTALLER_URL =
    "https://github.com/Quorrel-Client/version/releases/latest/download/QuorrelClient-Setup.exe";

using quorrel::fuzz::is_wire_safe;

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// "scheme://" right at the start.
bool starts_absolute(std::string_view s) {
  if (s.empty() || !is_alpha(s[0])) return false;
  std::size_t i = 1;
  while (i < s.size() && (is_alpha(s[i]) || (s[i] >= '0' && s[i] <= '9') || s[i] == '+' ||
                          s[i] == '-' || s[i] == '.'))
    ++i;
  return s.substr(i).starts_with("://");
}

void check_url(const quorrel::Url& url) {
  const std::string href = url.serialize();
  const auto again = quorrel::parse_url(href);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->serialize() == href);
  if (url.is_http_or_https()) {
    FUZZ_CHECK(url.has_host && !url.host.empty());
    FUZZ_CHECK(!url.opaque_path && url.path.starts_with("/"));
    FUZZ_CHECK(is_wire_safe(href));
    FUZZ_CHECK(is_wire_safe(url.request_target()));
    FUZZ_CHECK(is_wire_safe(url.authority()));
    FUZZ_CHECK(is_wire_safe(url.serialize_without_fragment_and_credentials()));
    FUZZ_CHECK(!url.host_for_connect().empty());
    FUZZ_CHECK(url.effective_port() == url.port.value_or(url.scheme == "https" ? 443 : 80));
    FUZZ_CHECK(url.origin().starts_with(url.scheme + "://"));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view base_text = INSTALLER_URL, location = input;
  if (const std::size_t nul = input.find('\0'); nul != std::string_view::npos) {
    base_text = input.substr(0, nul);
    location = input.substr(nul + 1);
  }
  const auto base = quorrel::parse_url(base_text);
  if (!base) return 0;
  check_url(*base);

  const auto target = quorrel::resolve_url(*base, location);
  if (target) check_url(*target);

  if (starts_absolute(location)) {
    const auto alone = quorrel::parse_url(location);
    FUZZ_CHECK(alone.has_value() == target.has_value());
    if (alone) FUZZ_CHECK(alone->serialize() == target->serialize());
  }
  return 0;
}
