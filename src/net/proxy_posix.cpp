#include <cstdlib>

#include "net/proxy.h"

namespace quorrel {

// Away from Windows only the environment names proxies.
ProxySettings read_system_proxies() {
  const EnvLookup env = [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  return read_system_proxies_with(env, [] { return InternetSettingsValues{}; });
}

}  // namespace quorrel
