/*
 * Moves the user name and password out of a URL and joins them into a Basic header value, encoded
 * by a local base64 with padding.
 */
#include "url/credentials.h"

#include <cstdint>

namespace quorrel {
namespace {

std::string base64(std::string_view in) {
  static constexpr char ALPHABET[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    const std::uint32_t v = (std::uint32_t(std::uint8_t(in[i])) << 16) |
                            (std::uint32_t(std::uint8_t(in[i + 1])) << 8) |
                            std::uint32_t(std::uint8_t(in[i + 2]));
    out += {ALPHABET[v >> 18], ALPHABET[(v >> 12) & 63], ALPHABET[(v >> 6) & 63], ALPHABET[v & 63]};
  }
  // One or two bytes are left over; "a" gives v = 0x610000, indexes 24 and 16, and so "YQ==".
  if (const std::size_t rest = in.size() - i; rest > 0) {
    std::uint32_t v = std::uint32_t(std::uint8_t(in[i])) << 16;
    if (rest == 2) v |= std::uint32_t(std::uint8_t(in[i + 1])) << 8;
    out += ALPHABET[v >> 18];
    out += ALPHABET[(v >> 12) & 63];
    out += rest == 2 ? ALPHABET[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace

std::string basic_authorization(std::string_view username, std::string_view password) {
  std::string pair(username);
  pair += ':';
  pair += password;
  return "Basic " + base64(pair);
}

std::optional<std::string> take_url_credentials(Url& url) {
  if (url.username.empty() && url.password.empty()) return std::nullopt;
  // The URL holds both parts percent-encoded, so they are decoded before joining, and this must
  // happen before the fields are cleared below.
  std::string value =
      basic_authorization(percent_decode(url.username), percent_decode(url.password));
  url.username.clear();
  url.password.clear();
  return value;
}

}  // namespace quorrel
