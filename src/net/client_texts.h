#pragma once
// The cause texts of the HTTP client's engine, named once. The HTTP/1.1
// parser's texts are in http1.cpp, the HTTP/2 reasons and the session's own
// texts in h2_session.cpp, the TLS texts in tls/tls_context.cpp;
// docs/failure-texts.md says which case proves each.

#include <string_view>

namespace quorrel::client_text {

// Connecting (under CONNECT), each followed by the I/O text.
inline constexpr std::string_view CONNECT = "error trying to connect";
inline constexpr std::string_view DNS = "dns error";
inline constexpr std::string_view TCP_OPEN = "tcp open error";
inline constexpr std::string_view TCP_CONNECT = "tcp connect error";
inline constexpr std::string_view NETWORK_UNREACHABLE = "Network unreachable";

// The tunnel through a proxy (under CONNECT).
inline constexpr std::string_view TUNNEL_HEAD_TOO_LONG = "proxy headers too long for tunnel";
inline constexpr std::string_view TUNNEL_EOF = "unexpected eof while tunneling";
inline constexpr std::string_view TUNNEL_AUTHENTICATION = "proxy authentication required";
inline constexpr std::string_view TUNNEL_UNSUCCESSFUL = "unsuccessful tunnel";

// A request and its answer.
inline constexpr std::string_view CONNECTION = "connection error";
inline constexpr std::string_view CLOSED_BEFORE_COMPLETE =
    "connection closed before message completed";
inline constexpr std::string_view HTTP2 = "http2 error";
inline constexpr std::string_view READING_BODY = "error reading a body from connection";
inline constexpr std::string_view STREAM_GONE = "stream is gone";
inline constexpr std::string_view NO_RESPONSE = "no response to read";

// HTTP/2 closes and resets, each followed by the reason.
inline constexpr std::string_view STREAM_RECEIVED = "stream error received: ";
inline constexpr std::string_view STREAM_DETECTED = "stream error detected: ";
inline constexpr std::string_view CONNECTION_RECEIVED = "connection error received: ";

// Deadlines, redirects and URLs.
inline constexpr std::string_view TIMED_OUT = "operation timed out";
inline constexpr std::string_view TOO_MANY_REDIRECTS = "too many redirects";
inline constexpr std::string_view SCHEME_NOT_ALLOWED = "URL scheme is not allowed";
inline constexpr std::string_view RELATIVE_URL = "relative URL without a base";

}  // namespace quorrel::client_text
