// The NO_PROXY matcher on arbitrary lists and hosts.
//
// Input: "LIST\0HOST" (HOST is also run through the URL parser, as a
// destination's host is), or, without a NUL, a list checked against a few
// fixed hosts. Properties, against a plain model of the rules:
//  - "*" excludes every host;
//  - for a host given by name and a list of name entries only (parts with a
//    character that no IP address or network has), the result is exactly
//    the domain rule: equal, equal without the entry's leading dot, or a
//    suffix that starts with a dot or follows one in the host;
//  - a name entry never excludes a host given by IP address;
//  - an IPv4 network built from the input excludes exactly the addresses
//    whose first prefix bits are its own.

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "net/proxy.h"
#include "url/url.h"

namespace {

using quorrel::ExclusionList;

std::string_view trim(std::string_view s) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// A part that cannot be an IP address or network: it has a character other
// than hexadecimal digits, ".", ":", "/", "[", "]" and "%".
bool surely_a_name(std::string_view part) {
  return std::ranges::any_of(part, [](char c) {
    const bool ip_char = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
                         (c >= 'A' && c <= 'F') || c == '.' || c == ':' || c == '/' || c == '[' ||
                         c == ']' || c == '%';
    return !ip_char;
  });
}

bool model_domain_match(std::string_view host, std::string_view entry) {
  if (host == entry) return true;
  if (entry.starts_with('.') && host == entry.substr(1)) return true;
  if (host.size() > entry.size() && host.ends_with(entry))
    return entry.starts_with('.') || host[host.size() - entry.size() - 1] == '.';
  return false;
}

void check(std::string_view list_text, const quorrel::Url& destination) {
  const ExclusionList list = ExclusionList::parse(list_text);
  const std::string& host = destination.host;
  const bool excluded = list.excludes(host);

  std::vector<std::string> parts;
  bool all = false, names_only = true;
  std::string_view rest = list_text;
  while (true) {
    const std::size_t comma = rest.find(',');
    const std::string_view part = trim(rest.substr(0, comma));
    if (part == "*") {
      all = true;
    } else if (!part.empty()) {
      names_only = names_only && surely_a_name(part);
      parts.push_back(lower(part));
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  FUZZ_CHECK(list.empty() == (!all && parts.empty()));
  if (all) {
    FUZZ_CHECK(excluded);
    return;
  }
  if (parts.empty()) FUZZ_CHECK(!excluded);

  // The URL parser writes every IPv4 host in dotted decimal, and a name can
  // never be digits and dots alone.
  const bool host_is_ip = host.starts_with('[') || std::ranges::all_of(host, [](char c) {
                            return (c >= '0' && c <= '9') || c == '.';
                          });
  if (names_only) {
    if (host_is_ip) {
      FUZZ_CHECK(!excluded);
    } else {
      const bool expected = std::ranges::any_of(
          parts, [&](const std::string& entry) { return model_domain_match(host, entry); });
      FUZZ_CHECK(excluded == expected);
    }
  }
}

void check_ipv4_network(const std::uint8_t* bytes) {
  const std::array<std::uint8_t, 4> net = {bytes[0], bytes[1], bytes[2], bytes[3]};
  const std::array<std::uint8_t, 4> addr = {bytes[4], bytes[5], bytes[6], bytes[7]};
  const unsigned prefix = bytes[8] % 33;
  auto dotted = [](const std::array<std::uint8_t, 4>& a) {
    return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
           std::to_string(a[3]);
  };
  const ExclusionList list =
      ExclusionList::parse(" " + dotted(net) + "/" + std::to_string(prefix) + " ");
  const std::uint32_t n = std::uint32_t(net[0]) << 24 | net[1] << 16 | net[2] << 8 | net[3];
  const std::uint32_t a = std::uint32_t(addr[0]) << 24 | addr[1] << 16 | addr[2] << 8 | addr[3];
  const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t(0) << (32 - prefix);
  FUZZ_CHECK(list.excludes(dotted(addr)) == ((n & mask) == (a & mask)));
  // A network entry never matches a name, even one made of its digits.
  FUZZ_CHECK(!list.excludes("n" + dotted(addr)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (size >= 9) check_ipv4_network(data);

  const std::size_t nul = input.find('\0');
  const std::string_view list = input.substr(0, nul);
  std::vector<std::string> hosts = {"example.com", "www.example.com", "127.0.0.1", "[::1]",
                                    "localhost"};
  if (nul != std::string_view::npos)
    hosts.insert(hosts.begin(), std::string(input.substr(nul + 1)));
  for (const std::string& host : hosts) {
    const auto destination = quorrel::parse_url("https://" + host + "/");
    if (!destination) continue;
    check(list, *destination);
  }
  return 0;
}
