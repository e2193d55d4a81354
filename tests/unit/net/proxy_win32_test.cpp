// The product's proxy discovery against the real registry and environment of
// the test's own (Wine) session: the values are written under the current
// user's Internet Settings and put back as they were afterwards.

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net/proxy.h"

namespace quorrel {
namespace {

const wchar_t* const KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
const wchar_t* const PROXY_VARIABLES[] = {L"HTTP_PROXY",  L"http_proxy", L"HTTPS_PROXY",
                                          L"https_proxy", L"ALL_PROXY",  L"all_proxy",
                                          L"NO_PROXY",    L"no_proxy",   L"REQUEST_METHOD"};

// One registry value as it was before the test, put back on destruction.
class SavedValue {
 public:
  SavedValue(HKEY key, const wchar_t* name) : key_(key), name_(name) {
    DWORD size = 0;
    if (RegQueryValueExW(key, name, nullptr, &type_, nullptr, &size) != ERROR_SUCCESS) return;
    data_.resize(size);
    existed_ = RegQueryValueExW(key, name, nullptr, &type_, data_.data(), &size) == ERROR_SUCCESS;
    data_.resize(size);
  }
  ~SavedValue() {
    if (existed_) {
      RegSetValueExW(key_, name_, 0, type_, data_.data(), static_cast<DWORD>(data_.size()));
    } else {
      RegDeleteValueW(key_, name_);
    }
  }

 private:
  HKEY key_;
  const wchar_t* name_;
  DWORD type_ = 0;
  std::vector<BYTE> data_;
  bool existed_ = false;
};

// The proxy variables of the process, cleared for the test and restored.
class ClearedEnvironment {
 public:
  ClearedEnvironment() {
    for (const wchar_t* name : PROXY_VARIABLES) {
      wchar_t buffer[4096];
      const DWORD n = GetEnvironmentVariableW(name, buffer, 4096);
      if (n > 0 && n < 4096) saved_.emplace_back(name, std::wstring(buffer, n));
      SetEnvironmentVariableW(name, nullptr);
    }
  }
  ~ClearedEnvironment() {
    for (const wchar_t* name : PROXY_VARIABLES) SetEnvironmentVariableW(name, nullptr);
    for (const auto& [name, value] : saved_) SetEnvironmentVariableW(name, value.c_str());
  }

 private:
  std::vector<std::pair<const wchar_t*, std::wstring>> saved_;
};

class WindowsProxySettings : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, KEY, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr,
                              &key_, nullptr),
              ERROR_SUCCESS);
    enable_ = std::make_unique<SavedValue>(key_, L"ProxyEnable");
    server_ = std::make_unique<SavedValue>(key_, L"ProxyServer");
  }
  void TearDown() override {
    enable_.reset();
    server_.reset();
    if (key_ != nullptr) RegCloseKey(key_);
  }

  void set_enable(DWORD value) {
    ASSERT_EQ(RegSetValueExW(key_, L"ProxyEnable", 0, REG_DWORD,
                             reinterpret_cast<const BYTE*>(&value), sizeof value),
              ERROR_SUCCESS);
  }
  // `units` includes whatever terminators the value should carry.
  void set_server(DWORD type, std::wstring_view units) {
    ASSERT_EQ(
        RegSetValueExW(key_, L"ProxyServer", 0, type, reinterpret_cast<const BYTE*>(units.data()),
                       static_cast<DWORD>(units.size() * sizeof(wchar_t))),
        ERROR_SUCCESS);
  }

  static std::string text(const std::optional<ProxyEntry>& e) {
    return e ? e->scheme + "://" + e->host + ":" + std::to_string(e->port) : "-";
  }

  ClearedEnvironment environment_;
  HKEY key_ = nullptr;
  std::unique_ptr<SavedValue> enable_, server_;
};

TEST_F(WindowsProxySettings, InternetSettingsAreReadInEveryStringType) {
  set_enable(1);
  set_server(REG_SZ, std::wstring_view(L"http=a.example:1;https=b.example:2\0", 35));
  ProxySettings s = read_system_proxies();
  EXPECT_EQ(text(s.map.http), "http://a.example:1");
  EXPECT_EQ(text(s.map.https), "http://b.example:2");

  set_server(REG_EXPAND_SZ, std::wstring_view(L"https://c.example:3\0", 20));
  s = read_system_proxies();
  EXPECT_EQ(text(s.map.http), "-");
  EXPECT_EQ(text(s.map.https), "https://c.example:3");

  set_server(REG_MULTI_SZ, std::wstring_view(L"d.example:4\0\0", 13));
  s = read_system_proxies();
  EXPECT_EQ(text(s.map.http), "http://d.example:4");
  EXPECT_EQ(text(s.map.https), "http://d.example:4");
}

TEST_F(WindowsProxySettings, DisabledOrMistypedSettingsGiveNoProxy) {
  set_server(REG_SZ, std::wstring_view(L"d.example:4\0", 12));
  set_enable(0);
  EXPECT_TRUE(read_system_proxies().map.empty());

  set_enable(1);
  set_server(REG_BINARY, std::wstring_view(L"d.example:4\0", 12));
  EXPECT_TRUE(read_system_proxies().map.empty());

  set_server(REG_SZ, std::wstring_view(L"http=a.example:1;https=b.example:2;", 35));
  EXPECT_TRUE(read_system_proxies().map.empty());
}

TEST_F(WindowsProxySettings, EnvironmentComesFirstAndIsCaseInsensitiveOnWindows) {
  set_enable(1);
  set_server(REG_SZ, std::wstring_view(L"registry.example:9\0", 19));
  SetEnvironmentVariableW(L"https_proxy", L"env.example:5");
  SetEnvironmentVariableW(L"NO_PROXY", L".intranet.example");
  const ProxySettings s = read_system_proxies();
  EXPECT_EQ(text(s.map.http), "-");
  EXPECT_EQ(text(s.map.https), "http://env.example:5");
  EXPECT_TRUE(s.exclusions.excludes("www.intranet.example"));
}

TEST_F(WindowsProxySettings, AnEmptyVariableIsSet) {
  // REQUEST_METHOD set, if empty: HTTP_PROXY does not count. A lookup's
  // "not found" left over from before must not make it read as unset.
  set_enable(0);
  SetEnvironmentVariableW(L"REQUEST_METHOD", L"");
  SetEnvironmentVariableW(L"HTTP_PROXY", L"env.example:5");
  SetLastError(ERROR_ENVVAR_NOT_FOUND);
  const ProxySettings s = read_system_proxies();
  EXPECT_EQ(text(s.map.http), "-");
  EXPECT_EQ(text(s.map.https), "-");
}

}  // namespace
}  // namespace quorrel
