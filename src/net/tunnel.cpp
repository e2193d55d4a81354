#include "net/tunnel.h"

#include <string>
#include <string_view>

#include "net/client_texts.h"
#include "net/fault.h"
#include "net/http1.h"

namespace quorrel {
namespace {

namespace text = client_text;

// The reply to a CONNECT request must end its head within this many bytes.
constexpr std::size_t TUNNEL_REPLY_LIMIT = 8192;

// Whether a proxy's reply to CONNECT, of which only `head` has arrived, may
// still turn out to start with a status line that decides the tunnel.
bool tunnel_status_may_follow(std::string_view head) {
  for (std::string_view line : {"HTTP/1.1 200", "HTTP/1.0 200", "HTTP/1.1 407", "HTTP/1.0 407"}) {
    if (line.starts_with(head)) return true;
  }
  return false;
}

// Where the tunnel reply's head ends: just after its first empty line,
// or npos. Lines may end in a bare LF, as the HTTP/1.1 reader allows in a
// server's head; a proxy that ends them so has ended its reply, and
// waiting for a CRLF pair would only run into the connect time limit.
std::size_t tunnel_head_end(std::string_view head) {
  for (std::size_t i = head.find('\n'); i != std::string_view::npos; i = head.find('\n', i + 1)) {
    std::size_t next = i + 1;
    if (next < head.size() && head[next] == '\r') ++next;
    if (next < head.size() && head[next] == '\n') return next + 1;
  }
  return std::string_view::npos;
}

}  // namespace

asio::awaitable<std::expected<void, std::vector<CauseLink>>> open_tunnel(Connection& conn,
                                                                         const Url& url,
                                                                         const ProxyEntry& proxy) {
  const std::string target = url.host + ":" + std::to_string(url.effective_port());
  const std::optional<std::string> authorization = proxy.authorization();
  const std::string request = http1_connect_head(
      target, authorization ? std::optional<std::string_view>(*authorization) : std::nullopt);
  asio::error_code ec;
  co_await conn.write_all(asio::buffer(request), ec);
  if (ec) co_return std::unexpected(std::vector<CauseLink>{io_failure_of(ec)});

  auto fail = [](std::string_view cause) {
    return std::unexpected(std::vector<CauseLink>{std::string(cause)});
  };
  std::vector<char> reply(TUNNEL_REPLY_LIMIT);
  std::size_t filled = 0;
  for (;;) {
    if (filled == reply.size()) co_return fail(text::TUNNEL_HEAD_TOO_LONG);
    const std::size_t n =
        co_await conn.read_some(asio::buffer(reply.data() + filled, reply.size() - filled), ec);
    if (ec) {
      if (is_eof(ec)) co_return fail(text::TUNNEL_EOF);
      co_return std::unexpected(std::vector<CauseLink>{io_failure_of(ec)});
    }
    filled += n;
    const std::string_view head(reply.data(), filled);
    if (!head.starts_with("HTTP/1.1 200") && !head.starts_with("HTTP/1.0 200")) {
      // Proxies that answer in HTTP/1.0 (tinyproxy among them) ask for
      // credentials that way too; the user must learn that, not just that
      // the tunnel failed.
      if (head.starts_with("HTTP/1.1 407") || head.starts_with("HTTP/1.0 407"))
        co_return fail(text::TUNNEL_AUTHENTICATION);
      // Any other answer fails as soon as its first bytes show it, without
      // waiting for a head that may never end: a proxy address that leads
      // to another kind of server gets a banner or an alert back, not HTTP.
      if (!tunnel_status_may_follow(head)) co_return fail(text::TUNNEL_UNSUCCESSFUL);
      continue;
    }
    const std::size_t end = tunnel_head_end(head);
    if (end == std::string_view::npos) continue;
    // The destination speaks first only after the TLS client hello;
    // bytes already here cannot belong to it.
    if (end != filled) co_return fail(text::TUNNEL_UNSUCCESSFUL);
    co_return std::expected<void, std::vector<CauseLink>>{};
  }
}

}  // namespace quorrel
