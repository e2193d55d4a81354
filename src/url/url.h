#pragma once
// Url: the client's URL parser and serializer, following the WHATWG URL
// Standard's basic URL parser. Any absolute URL parses and reports its
// scheme; the special schemes (http, https, ws, wss, ftp, file) get their
// full host, port and path normalization. The href of a parsed URL is the
// normalized form that failure texts show.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorrel {

// A parsed URL, every component already in serialized form. A plain value:
// the caller owns it; the member functions never fail.
struct Url {
  std::string scheme;              // lower case, without ":"
  std::string username, password;  // percent-encoded as serialized
  // Serialized host ("example.com", "127.0.0.1", "[::1]"); empty when the URL
  // has no host (then has_host is false) or an empty host ("file:///x").
  std::string host;
  bool has_host = false;
  std::optional<std::uint16_t> port;  // absent when it is the scheme's default or none
  // Serialized path ("/a/b"); for a URL with an opaque path ("mailto:a") the
  // opaque path itself, and opaque_path is true.
  std::string path;
  bool opaque_path = false;
  std::optional<std::string> query, fragment;  // without "?" / "#"

  // The href: the whole URL in normalized form.
  std::string serialize() const;
  // The href without user name, password and fragment, as sent in Referer.
  std::string serialize_without_fragment_and_credentials() const;
  bool is_http_or_https() const;
  // The port, or the scheme's default (80 for http, 443 for https, 0 for a
  // scheme without one).
  std::uint16_t effective_port() const;
  // The host without the brackets of an IPv6 address, for name lookup.
  std::string host_for_connect() const;
  // "scheme://host:port" with the effective port always written; the key
  // under which connections are pooled.
  std::string origin() const;
  // Path and, when present, "?" and query: the request target of a request
  // line or the HTTP/2 ":path".
  std::string request_target() const;
  // host, then ":" and the port when it is not the default: the Host header
  // or the HTTP/2 ":authority".
  std::string authority() const;
};

// Parses an absolute URL. Returns nothing when the input is not a valid
// absolute URL: no scheme, invalid UTF-8, a bad host (forbidden code point,
// invalid IPv4 or IPv6 address, a non-ASCII domain, which needs IDNA this
// client does not implement), a port above 65535, an empty host for a
// special scheme, and the other failures of the URL Standard.
std::optional<Url> parse_url(std::string_view input);

// "%XX" sequences decoded to their bytes; everything else kept as it is.
std::string percent_decode(std::string_view input);

// Resolves `reference` (absolute, or relative such as "/x", "../x", "?q",
// "#f", "//host/x" or "") against `base`, as a redirect's Location is.
// Returns nothing when the result is not a valid URL.
std::optional<Url> resolve_url(const Url& base, std::string_view reference);

}  // namespace quorrel
