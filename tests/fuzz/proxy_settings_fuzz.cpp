// Proxy discovery on arbitrary settings: the proxy environment variables and
// the Internet Settings values "ProxyEnable" and "ProxyServer".
//
// Input: two bytes saying which variables are set and the registry value
// types, then the values separated by NUL bytes, in the order of NAMES, then
// the raw bytes of "ProxyServer". Properties:
//  - every entry speaks http or https to a proxy with a host that is safe in
//    a request line, and its Proxy-Authorization is "Basic " and base64;
//  - surrounding white space does not change what a value gives;
//  - the Internet Settings are read only when the environment gave nothing;
//  - a per-scheme "ProxyServer" list ending in ";" gives no proxy at all;
//  - the "ProxyServer" text is well-formed UTF-8 whatever the bytes.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "net/proxy.h"

namespace {

using quorrel::ProxyEntry;
using quorrel::RegistryValue;
using quorrel::RegistryValueType;

constexpr std::array<std::string_view, 8> NAMES = {"HTTP_PROXY",     "http_proxy", "HTTPS_PROXY",
                                                   "https_proxy",    "ALL_PROXY",  "all_proxy",
                                                   "REQUEST_METHOD", "NO_PROXY"};

bool is_base64(std::string_view s) {
  for (char c : s) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '+' || c == '/' || c == '=';
    if (!ok) return false;
  }
  return s.size() % 4 == 0;
}

void check_entry(const std::optional<ProxyEntry>& entry) {
  if (!entry) return;
  FUZZ_CHECK(entry->scheme == "http" || entry->scheme == "https");
  FUZZ_CHECK(!entry->host.empty());
  FUZZ_CHECK(quorrel::fuzz::is_wire_safe(entry->host));
  FUZZ_CHECK(!entry->host_for_connect().empty());
  const auto authorization = entry->authorization();
  FUZZ_CHECK(authorization.has_value() == entry->credentials.has_value());
  if (authorization) {
    FUZZ_CHECK(authorization->starts_with("Basic "));
    FUZZ_CHECK(is_base64(std::string_view(*authorization).substr(6)));
  }
}

void check_map(const quorrel::ProxyMap& map) {
  check_entry(map.http);
  check_entry(map.https);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t set_mask = data[0];
  const std::uint8_t types = data[1];
  std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);

  std::array<std::optional<std::string>, NAMES.size()> values;
  for (std::size_t i = 0; i < NAMES.size(); ++i) {
    const std::size_t nul = rest.find('\0');
    const std::string_view value = rest.substr(0, nul);
    if (set_mask & (1u << i)) values[i] = std::string(value);
    rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
  }
  // Whatever is left is the registry's "ProxyServer" value.
  quorrel::InternetSettingsValues registry;
  static constexpr std::array<RegistryValueType, 5> TYPES = {
      RegistryValueType::String, RegistryValueType::ExpandString, RegistryValueType::MultiString,
      RegistryValueType::Dword, RegistryValueType::Other};
  const std::uint32_t enable = (types & 0x80) ? 1u : (types & 0x40) ? 0u : 0x101u;
  if (!(types & 0x20))
    registry.proxy_enable =
        RegistryValue{(types & 0x10) ? RegistryValueType::String : RegistryValueType::Dword,
                      {std::uint8_t(enable), std::uint8_t(enable >> 8), 0, 0}};
  registry.proxy_server = RegistryValue{TYPES[types % TYPES.size()],
                                        std::vector<std::uint8_t>(rest.begin(), rest.end())};

  // Each value alone.
  for (const auto& value : values) {
    if (!value) continue;
    const auto entry = quorrel::parse_proxy_url(*value);
    check_entry(entry);
    FUZZ_CHECK(quorrel::parse_proxy_url(" \t" + *value + "\r\n") == entry);
    const quorrel::ProxyMap server = quorrel::parse_proxy_server_setting(*value);
    check_map(server);
    if (value->find('=') != std::string::npos) {
      FUZZ_CHECK(quorrel::parse_proxy_server_setting(*value + ";").empty());
    }
  }

  const auto server_text = quorrel::enabled_proxy_server(registry);
  if (server_text) {
    FUZZ_CHECK(quorrel::fuzz::utf8_code_points(*server_text) >= 0);
    FUZZ_CHECK(enable == 1 && registry.proxy_enable->type == RegistryValueType::Dword);
    check_map(quorrel::parse_proxy_server_setting(*server_text));
  }

  // The whole discovery.
  bool registry_read = false;
  const auto env = [&](std::string_view name) -> std::optional<std::string> {
    for (std::size_t i = 0; i < NAMES.size(); ++i)
      if (NAMES[i] == name) return values[i];
    return std::nullopt;  // a variable this input does not set
  };
  const auto settings = quorrel::read_system_proxies_with(env, [&] {
    registry_read = true;
    return registry;
  });
  check_map(settings.map);

  bool env_gave_entry = false;
  for (std::size_t i = 0; i < 6; ++i) {
    if (i < 2 && values[6]) continue;  // HTTP_PROXY and http_proxy under CGI
    if (values[i] && quorrel::parse_proxy_url(*values[i])) env_gave_entry = true;
  }
  FUZZ_CHECK(registry_read == !env_gave_entry);
  if (!env_gave_entry && !server_text) FUZZ_CHECK(settings.map.empty());

  // Which proxy a destination uses follows the map and the exclusions.
  for (std::string_view destination : {"http://example.com/x", "https://127.0.0.1:8443/y"}) {
    const auto url = quorrel::parse_url(destination);
    FUZZ_CHECK(url.has_value());
    const ProxyEntry* proxy = settings.proxy_for(*url);
    const auto* slot = settings.map.slot(url->scheme);
    if (proxy != nullptr) FUZZ_CHECK(*slot && &**slot == proxy);
    if (*slot && !settings.exclusions.excludes(url->host)) FUZZ_CHECK(proxy != nullptr);
  }
  return 0;
}
