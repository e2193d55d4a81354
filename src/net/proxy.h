#pragma once
// System proxies: where the process environment and the current user's
// Windows Internet Settings say the client's connections should go, read
// once when the client is built, and which destinations bypass them.
//
// Discovery never fails: a missing, malformed or unusable setting yields no
// proxy and no message. The platform files supply the environment and the
// registry values; everything else here is portable and tested with fakes.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "url/url.h"

namespace quorrel {

// The user name and password of a proxy URL, percent-decoded; sent as Basic
// credentials. Never part of a text the program shows.
struct ProxyCredentials {
  std::string username;
  std::string password;
  bool operator==(const ProxyCredentials&) const = default;
};

// One proxy: a plain value owned by the ProxyMap that holds it.
struct ProxyEntry {
  std::string scheme;      // "http" or "https": how the proxy itself is spoken to
  std::string host;        // as a URL serializes it: a name, IPv4, or "[IPv6]"
  std::uint16_t port = 0;  // always set; the scheme's default when the URL had none
  // Present when the proxy URL carries a user name.
  std::optional<ProxyCredentials> credentials;

  // The host without the brackets of an IPv6 address, for name lookup.
  std::string host_for_connect() const;
  // The value of a Proxy-Authorization header ("Basic " and base64 of
  // "user:password"); nothing without credentials.
  std::optional<std::string> authorization() const;
  bool operator==(const ProxyEntry&) const = default;
};

// From the scheme of a destination to its proxy; at most one per scheme.
struct ProxyMap {
  std::optional<ProxyEntry> http;
  std::optional<ProxyEntry> https;

  bool empty() const { return !http && !https; }
  // The entry for a destination scheme; nothing for other schemes.
  const std::optional<ProxyEntry>* slot(std::string_view scheme) const;
  std::optional<ProxyEntry>* slot(std::string_view scheme);
  bool operator==(const ProxyMap&) const = default;
};

// The destinations that bypass every proxy. IP entries (addresses and
// networks) match only destinations given by IP address, and domain entries
// only destinations given by name: no name is ever looked up to compare it
// with an IP entry, since that lookup would happen outside the proxy the
// user chose.
class ExclusionList {
 public:
  ExclusionList() = default;
  // Parses a comma-separated list ("NO_PROXY"); parts are trimmed, empty
  // parts ignored. Cannot fail: any part that is not an IP address or
  // network is a domain entry.
  static ExclusionList parse(std::string_view text);

  // Whether a destination host, as a URL serializes it ("example.com",
  // "127.0.0.1", "[::1]"), bypasses the proxies.
  bool excludes(std::string_view host) const;
  bool empty() const { return !all_ && entries_.empty(); }

 private:
  struct IpNetwork {
    bool v6 = false;
    std::array<std::uint8_t, 16> address{};
    unsigned prefix = 0;  // bits compared
  };
  bool all_ = false;  // the entry "*"
  std::vector<std::variant<IpNetwork, std::string>> entries_;
};

// The system proxy settings the client is built with. Empty means every
// connection is direct.
struct ProxySettings {
  ProxyMap map;
  ExclusionList exclusions;

  // The proxy for a destination, or nullptr for a direct connection. The
  // pointer lives as long as this object.
  const ProxyEntry* proxy_for(const Url& destination) const;
};

// Reads one environment variable; nothing when it is not set.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// A registry value as stored: its type and its raw bytes.
enum class RegistryValueType : std::uint8_t { Dword, String, ExpandString, MultiString, Other };
struct RegistryValue {
  RegistryValueType type = RegistryValueType::Other;
  std::vector<std::uint8_t> data;
};

// "ProxyEnable" and "ProxyServer" from the current user's Internet Settings
// key; each absent when the key or the value cannot be read.
struct InternetSettingsValues {
  std::optional<RegistryValue> proxy_enable;
  std::optional<RegistryValue> proxy_server;
};

// Reads the Internet Settings values; called only when the environment gave
// no proxy at all.
using InternetSettingsLookup = std::function<InternetSettingsValues()>;

// Parses one proxy value as the environment gives it: trimmed, "http://"
// put in front when it does not start with a scheme and "://", then it must
// be an http or https URL. Nothing when it is unusable.
std::optional<ProxyEntry> parse_proxy_url(std::string_view value);

// The "ProxyServer" text when "ProxyEnable" is a 32-bit 1 and "ProxyServer"
// is a string value (UTF-16 converted with invalid units replaced, trailing
// NULs dropped, multi-string separators turned into line feeds).
std::optional<std::string> enabled_proxy_server(const InternetSettingsValues& values);

// Parses a "ProxyServer" text: a per-scheme list ("http=a:1;https=b:2"), one
// URL for its own scheme, or a bare address for both schemes. A piece of a
// list that is not exactly "scheme=address" empties the whole map.
ProxyMap parse_proxy_server_setting(std::string_view text);

// The discovery algorithm over the given environment and registry.
ProxySettings read_system_proxies_with(const EnvLookup& env,
                                       const InternetSettingsLookup& internet_settings);

// The process's own proxy settings (environment, and on Windows the current
// user's Internet Settings). Cannot fail.
ProxySettings read_system_proxies();

}  // namespace quorrel
