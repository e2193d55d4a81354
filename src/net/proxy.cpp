/*
 * Works out which proxy, if any, a connection goes through. Environment variables are read first,
 * and the Windows-style internet settings values are consulted only when those variables leave no
 * usable proxy. Both sources end in parse_proxy_url, which turns text into an entry with scheme,
 * host, port and optional credentials. Entries sit in a map with one slot for http and one for
 * https destinations. For each destination, proxy_for picks the slot by scheme and then lets the
 * exclusion list veto it; a null result means a direct connection. Text that cannot be parsed
 * yields no entry rather than an error.
 */
#include "net/proxy.h"

#include <algorithm>
#include <cstring>

#include "text/utf16.h"
#include "url/credentials.h"

namespace quorrel {
namespace {

// Compares directly, so no locale plays a part, and bytes above 0x7f need no cast as they would
// for std::isspace.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// "scheme://" at the start. Only this form counts as a scheme: the URL
// grammar would also read "proxy.example:8080" as the scheme
// "proxy.example", which would silently turn the most common way of writing
// a proxy (host and port) into no proxy at all.
bool starts_with_scheme_and_slashes(std::string_view s) {
  if (s.empty() || !is_alpha(s[0])) return false;
  std::size_t i = 1;
  while (i < s.size() &&
         (is_alpha(s[i]) || is_digit(s[i]) || s[i] == '+' || s[i] == '-' || s[i] == '.'))
    ++i;
  return s.substr(i).starts_with("://");
}

// Gives -1 for a character that is no hex digit, so callers must test the sign before using the
// value.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Strict dotted-decimal IPv4: four parts of 1 to 3 digits, each at most 255.
std::optional<std::array<std::uint8_t, 4>> parse_ipv4(std::string_view s) {
  std::array<std::uint8_t, 4> out{};
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (s.empty() || s[0] != '.') return std::nullopt;
      s.remove_prefix(1);
    }
    // Reading stops after a fourth digit, which is enough to refuse the part by its length and
    // keeps `value` at 9999 or less, so it cannot overflow.
    std::size_t n = 0;
    unsigned value = 0;
    while (n < s.size() && n < 4 && is_digit(s[n])) value = value * 10 + unsigned(s[n++] - '0');
    if (n == 0 || n > 3 || value > 255) return std::nullopt;
    out[part] = static_cast<std::uint8_t>(value);
    s.remove_prefix(n);
  }
  // Anything left after the fourth part, such as a port or a fifth part, refuses the whole text.
  if (!s.empty()) return std::nullopt;
  return out;
}

// IPv6 in its text forms: eight groups, one "::" for a run of zero groups,
// and an optional dotted IPv4 tail.
std::optional<std::array<std::uint8_t, 16>> parse_ipv6(std::string_view s) {
  std::array<std::uint16_t, 8> groups{};
  int count = 0;
  int gap = -1;  // the group index where "::" stands
  if (s.starts_with("::")) {
    gap = 0;
    s.remove_prefix(2);
  }
  while (!s.empty()) {
    // Keeps the writes to `groups` in range: a ninth group is refused before it is stored.
    if (count == 8) return std::nullopt;
    // An IPv4 tail fills the last two groups.
    if (s.find('.') != std::string_view::npos && s.find(':') == std::string_view::npos) {
      auto v4 = parse_ipv4(s);
      if (!v4 || count > 6) return std::nullopt;
      groups[count++] = static_cast<std::uint16_t>((*v4)[0] << 8 | (*v4)[1]);
      groups[count++] = static_cast<std::uint16_t>((*v4)[2] << 8 | (*v4)[3]);
      s = {};
      break;
    }
    std::size_t n = 0;
    unsigned value = 0;
    while (n < s.size() && hex_value(s[n]) >= 0) {
      // A fifth hex digit would no longer fit the 16 bits of a group.
      if (n == 4) return std::nullopt;
      value = value * 16 + unsigned(hex_value(s[n++]));
    }
    if (n == 0) return std::nullopt;
    groups[count++] = static_cast<std::uint16_t>(value);
    s.remove_prefix(n);
    if (s.empty()) break;
    if (s[0] != ':') return std::nullopt;
    s.remove_prefix(1);
    if (!s.empty() && s[0] == ':') {
      // Only one "::" is allowed, since with two the length of each run of zeros would be
      // ambiguous.
      if (gap >= 0) return std::nullopt;
      gap = count;
      s.remove_prefix(1);
    } else if (s.empty()) {
      return std::nullopt;  // a trailing single ":"
    }
  }
  // Without "::" all eight groups must be written out, which also refuses empty text. With it at
  // most seven may be, because "::" stands for at least one group of zeros.
  if (gap < 0 && count != 8) return std::nullopt;
  if (gap >= 0 && count > 7) return std::nullopt;
  std::array<std::uint16_t, 8> full{};
  // The groups after the gap move to the end and zeros stay between. For "fe80::1", count is 2 and
  // gap is 1, so tail is 1: full[0] is fe80, full[7] is 1, and the six groups between them are
  // zero.
  const int tail = gap < 0 ? 0 : count - gap;
  for (int i = 0; i < count - tail; ++i) full[i] = groups[i];
  for (int i = 0; i < tail; ++i) full[8 - tail + i] = groups[count - tail + i];
  std::array<std::uint8_t, 16> out{};
  for (int i = 0; i < 8; ++i) {
    out[2 * i] = static_cast<std::uint8_t>(full[i] >> 8);
    out[2 * i + 1] = static_cast<std::uint8_t>(full[i] & 0xff);
  }
  return out;
}

// An IPv4 address uses only the first four bytes; the rest stay zero.
struct IpAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};
};

std::optional<IpAddress> parse_ip(std::string_view s) {
  if (auto v4 = parse_ipv4(s)) {
    IpAddress a;
    std::copy(v4->begin(), v4->end(), a.bytes.begin());
    return a;
  }
  if (auto v6 = parse_ipv6(s)) return IpAddress{true, *v6};
  return std::nullopt;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The entry "example.com" matches itself and "a.example.com" but not "badexample.com", because the
// character before the suffix must be a dot. ".example.com" matches the same hosts. The comparison
// is case-sensitive; entries were lowercased when the list was parsed.
bool domain_matches(std::string_view host, std::string_view entry) {
  if (host == entry) return true;
  if (entry.starts_with('.') && host == entry.substr(1)) return true;
  if (host.size() > entry.size() && host.ends_with(entry)) {
    return entry.starts_with('.') || host[host.size() - entry.size() - 1] == '.';
  }
  return false;
}

// Joins byte pairs with the low byte first; an odd last byte is dropped.
std::u16string utf16_units(const std::vector<std::uint8_t>& data) {
  std::u16string units(data.size() / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  return units;
}

// Later insertions replace earlier ones; reports whether `value` gave an entry.
bool insert(ProxyMap& map, std::string_view scheme, const std::optional<std::string>& value) {
  // An unset or unparseable value leaves the slot as it was. `scheme` must be "http" or "https":
  // the slot pointer is used below without a null check.
  if (!value) return false;
  auto entry = parse_proxy_url(*value);
  if (!entry) return false;
  *map.slot(scheme) = std::move(*entry);
  return true;
}

}  // namespace

// Takes the brackets off an IPv6 literal, so "[::1]" becomes "::1"; other hosts come back
// unchanged.
std::string ProxyEntry::host_for_connect() const {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    return host.substr(1, host.size() - 2);
  return host;
}

std::optional<std::string> ProxyEntry::authorization() const {
  if (!credentials) return std::nullopt;
  return basic_authorization(credentials->username, credentials->password);
}

const std::optional<ProxyEntry>* ProxyMap::slot(std::string_view scheme) const {
  if (scheme == "http") return &http;
  if (scheme == "https") return &https;
  return nullptr;
}

std::optional<ProxyEntry>* ProxyMap::slot(std::string_view scheme) {
  if (scheme == "http") return &http;
  if (scheme == "https") return &https;
  return nullptr;
}

ExclusionList ExclusionList::parse(std::string_view text) {
  ExclusionList list;
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view part = trim(text.substr(0, comma));
    if (part == "*") {
      list.all_ = true;
    } else if (!part.empty()) {
      IpNetwork net;
      std::string_view address = part;
      std::optional<unsigned> prefix;
      if (const std::size_t slash = part.find('/'); slash != std::string_view::npos) {
        address = part.substr(0, slash);
        const std::string_view digits = part.substr(slash + 1);
        unsigned value = 0;
        bool ok = !digits.empty() && digits.size() <= 3;
        for (char c : digits) {
          // Once `ok` is false the number computed below is discarded, so what a non-digit adds to
          // it does not matter.
          ok = ok && is_digit(c);
          value = value * 10 + unsigned(c - '0');
        }
        prefix = ok ? std::optional<unsigned>(value) : std::nullopt;
        if (!prefix) address = {};  // not a network: a domain entry
      }
      auto ip = parse_ip(address);
      if (ip && (!prefix || *prefix <= (ip->v6 ? 128u : 32u))) {
        net.v6 = ip->v6;
        net.address = ip->bytes;
        net.prefix = prefix.value_or(ip->v6 ? 128u : 32u);
        list.entries_.emplace_back(net);
      } else {
        list.entries_.emplace_back(ascii_lower(part));
      }
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return list;
}

bool ExclusionList::excludes(std::string_view host) const {
  if (all_) return true;
  std::optional<IpAddress> ip;
  // IPv6 hosts are expected in brackets, as URLs write them; unbracketed text is tried as IPv4
  // only.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    if (auto v6 = parse_ipv6(host.substr(1, host.size() - 2))) ip = IpAddress{true, *v6};
  } else {
    ip = parse_ipv4(host).transform([](const auto& v4) {
      IpAddress a;
      std::copy(v4.begin(), v4.end(), a.bytes.begin());
      return a;
    });
  }
  for (const auto& entry : entries_) {
    if (const auto* net = std::get_if<IpNetwork>(&entry)) {
      // Networks apply only to IP hosts of the same family, and domain entries below only to hosts
      // that are not IP addresses.
      if (!ip || ip->v6 != net->v6) continue;
      const unsigned whole = net->prefix / 8, bits = net->prefix % 8;
      if (!std::equal(net->address.begin(), net->address.begin() + whole, ip->bytes.begin()))
        continue;
      const auto mask = static_cast<std::uint8_t>(0xff00u >> bits);
      // The test for zero bits must come first: with prefix 128, `whole` is 16, one past the end
      // of both arrays.
      if (bits == 0 || (net->address[whole] & mask) == (ip->bytes[whole] & mask)) return true;
    } else if (!ip && domain_matches(host, std::get<std::string>(entry))) {
      return true;
    }
  }
  return false;
}

const ProxyEntry* ProxySettings::proxy_for(const Url& destination) const {
  const auto* entry = map.slot(destination.scheme);
  if (entry == nullptr || !*entry) return nullptr;
  if (exclusions.excludes(destination.host)) return nullptr;
  // The pointer leads into this object's map, so it must not outlive these settings.
  return &**entry;
}

std::optional<ProxyEntry> parse_proxy_url(std::string_view value) {
  const std::string_view trimmed = trim(value);
  if (trimmed.empty()) return std::nullopt;
  std::string text(trimmed);
  if (!starts_with_scheme_and_slashes(text)) text = "http://" + text;
  const std::optional<Url> url = parse_url(text);
  if (!url || !url->is_http_or_https() || url->host.empty()) return std::nullopt;
  ProxyEntry entry;
  entry.scheme = url->scheme;
  entry.host = url->host;
  entry.port = url->effective_port();
  // The URL holds the credentials percent-encoded; they are decoded here because Basic
  // authorization is built from the plain text.
  if (!url->username.empty())
    entry.credentials =
        ProxyCredentials{percent_decode(url->username), percent_decode(url->password)};
  return entry;
}

// Returns the server text only if the enable value is a four-byte Dword equal to 1, read low byte
// first, and the server value has one of the string types.
std::optional<std::string> enabled_proxy_server(const InternetSettingsValues& values) {
  const auto& enable = values.proxy_enable;
  if (!enable || enable->type != RegistryValueType::Dword || enable->data.size() != 4) return {};
  const std::uint32_t flag = enable->data[0] | (enable->data[1] << 8) | (enable->data[2] << 16) |
                             (std::uint32_t(enable->data[3]) << 24);
  if (flag != 1) return std::nullopt;
  const auto& server = values.proxy_server;
  if (!server) return std::nullopt;
  const RegistryValueType type = server->type;
  if (type != RegistryValueType::String && type != RegistryValueType::ExpandString &&
      type != RegistryValueType::MultiString)
    return std::nullopt;
  std::u16string units = utf16_units(server->data);
  while (!units.empty() && units.back() == u'\0') units.pop_back();
  // Must follow the removal of trailing nulls, so that only separators between strings become
  // newlines, not the terminators.
  if (type == RegistryValueType::MultiString) std::ranges::replace(units, u'\0', u'\n');
  return utf16_to_utf8_lossy(units);
}

ProxyMap parse_proxy_server_setting(std::string_view text) {
  ProxyMap map;
  if (text.find('=') != std::string_view::npos) {
    while (true) {
      const std::size_t semicolon = text.find(';');
      const std::string_view piece = text.substr(0, semicolon);
      const std::size_t equals = piece.find('=');
      // Each piece needs exactly one "="; a single piece that breaks this discards the whole list,
      // entries already read included.
      if (equals == std::string_view::npos || piece.find('=', equals + 1) != std::string_view::npos)
        return {};
      const std::string_view scheme = piece.substr(0, equals);
      const std::string_view address = piece.substr(equals + 1);
      // Schemes other than http and https name nothing this client fetches.
      if (auto* slot = map.slot(scheme)) {
        if (auto entry = parse_proxy_url(address)) *slot = std::move(*entry);
      }
      if (semicolon == std::string_view::npos) break;
      text.remove_prefix(semicolon + 1);
    }
    return map;
  }
  if (starts_with_scheme_and_slashes(text)) {
    // A full URL fills only the slot of its own scheme. The slot is never null here, since
    // parse_proxy_url lets only http and https through.
    if (auto entry = parse_proxy_url(text)) *map.slot(entry->scheme) = std::move(*entry);
    return map;
  }
  const std::string url = "http://" + std::string(text);
  // A bare "host:port" serves both http and https destinations.
  map.http = parse_proxy_url(url);
  map.https = map.http;
  return map;
}

ProxySettings read_system_proxies_with(const EnvLookup& env,
                                       const InternetSettingsLookup& internet_settings) {
  ProxySettings settings;
  ProxyMap& map = settings.map;
  // A CGI program gets the request's "Proxy:" header as HTTP_PROXY; under a
  // web server, the http variables are not the user's.
  if (!env("REQUEST_METHOD")) {
    // The lowercase name is tried when the uppercase one is unset or does not parse.
    if (!insert(map, "http", env("HTTP_PROXY"))) insert(map, "http", env("http_proxy"));
  }
  if (!insert(map, "https", env("HTTPS_PROXY"))) insert(map, "https", env("https_proxy"));
  const auto all = env("ALL_PROXY");
  // Replaces what the scheme's own variables gave, for both slots; an unset or unusable value
  // changes nothing.
  const bool all_http = insert(map, "http", all);
  const bool all_https = insert(map, "https", all);
  if (!(all_http && all_https)) {
    const auto lower_all = env("all_proxy");
    insert(map, "http", lower_all);
    insert(map, "https", lower_all);
  }

  if (map.empty()) {
    if (auto server = enabled_proxy_server(internet_settings()))
      map = parse_proxy_server_setting(*server);
  }

  auto no_proxy = env("NO_PROXY");
  // Being set is what counts: if NO_PROXY is present, no_proxy is not read. The exclusions also
  // apply to a proxy taken from the internet settings.
  if (!no_proxy) no_proxy = env("no_proxy");
  if (no_proxy) settings.exclusions = ExclusionList::parse(*no_proxy);
  return settings;
}

}  // namespace quorrel
