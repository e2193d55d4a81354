#include <windows.h>

#include "net/proxy.h"
#include "platform/handles_win32.h"
#include "platform/wide_win32.h"
#include "text/utf16.h"

namespace quorrel {
namespace {

std::optional<std::string> environment_variable(std::string_view name) {
  const std::u16string wname = utf8_to_utf16(name);
  // The size with the terminator; 0 only when the variable is not set (an
  // empty variable needs 1). The loop covers a variable that grows between
  // the calls.
  DWORD needed = GetEnvironmentVariableW(wstr(wname), nullptr, 0);
  for (int tries = 0; needed != 0 && tries < 4; ++tries) {
    std::u16string value(needed, u'\0');
    // An empty variable gives 0 as well, and the call leaves the last error
    // as it was: only a fresh ERROR_ENVVAR_NOT_FOUND means not set.
    SetLastError(ERROR_SUCCESS);
    const DWORD got =
        GetEnvironmentVariableW(wstr(wname), wstr(value), needed);
    if (got == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    if (got < needed) {
      value.resize(got);
      return utf16_to_utf8_lossy(value);
    }
    needed = got;
  }
  return std::nullopt;
}

std::optional<RegistryValue> read_value(HKEY key, const wchar_t* name) {
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
    return std::nullopt;
  RegistryValue value;
  // The value may grow between the calls; ERROR_MORE_DATA says so and gives
  // the new size.
  for (int tries = 0; tries < 4; ++tries) {
    value.data.resize(size == 0 ? 1 : size);
    DWORD got = static_cast<DWORD>(value.data.size());
    const LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, value.data.data(), &got);
    if (status == ERROR_MORE_DATA) {
      size = got;
      continue;
    }
    if (status != ERROR_SUCCESS) return std::nullopt;
    value.data.resize(got);
    switch (type) {
      case REG_DWORD:
        value.type = RegistryValueType::Dword;
        break;
      case REG_SZ:
        value.type = RegistryValueType::String;
        break;
      case REG_EXPAND_SZ:
        value.type = RegistryValueType::ExpandString;
        break;
      case REG_MULTI_SZ:
        value.type = RegistryValueType::MultiString;
        break;
      default:
        value.type = RegistryValueType::Other;
    }
    return value;
  }
  return std::nullopt;
}

InternetSettingsValues read_internet_settings() {
  UniqueRegKey key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER,
                    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings", 0, KEY_READ,
                    key.out()) != ERROR_SUCCESS) {
    // The call may leave anything in the key it did not open.
    key.release();
    return {};
  }
  InternetSettingsValues values;
  values.proxy_enable = read_value(key.get(), L"ProxyEnable");
  values.proxy_server = read_value(key.get(), L"ProxyServer");
  return values;
}

}  // namespace

ProxySettings read_system_proxies() {
  return read_system_proxies_with(environment_variable, read_internet_settings);
}

}  // namespace quorrel
