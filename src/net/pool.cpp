#include "net/pool.h"

namespace quorrel {

std::shared_ptr<Connection> ConnectionPool::take(const std::string& origin) {
  auto it = idle_.find(origin);
  if (it == idle_.end()) return nullptr;
  std::shared_ptr<Connection> conn = std::move(it->second.conn);
  idle_.erase(it);
  // An idle HTTP/1.1 connection has nothing to say. Bytes waiting on it
  // (a body longer than its Content-Length, an answer nobody asked for)
  // would be read as the next request's response.
  const bool unsolicited = !conn->h2 && !conn->closed && conn->top().has_received();
  if (!conn->usable() || unsolicited) {
    conn->close();
    return nullptr;
  }
  return conn;
}

void ConnectionPool::put(std::shared_ptr<Connection> conn) {
  if (!conn->usable()) {
    conn->close();
    return;
  }
  Idle& slot = idle_[conn->origin];
  if (slot.conn && slot.conn != conn) slot.conn->close();
  slot.conn = conn;
  slot.generation = ++generation_;
  slot.expiry = std::make_unique<asio::steady_timer>(io_, keep_);
  slot.expiry->async_wait(
      [this, origin = conn->origin, generation = slot.generation](const asio::error_code& ec) {
        if (ec) return;
        auto it = idle_.find(origin);
        if (it == idle_.end() || it->second.generation != generation) return;
        std::shared_ptr<Connection> expired = std::move(it->second.conn);
        idle_.erase(it);
        expired->close();
      });
}

void ConnectionPool::close_all() {
  for (auto& [origin, idle] : idle_) idle.conn->close();
  idle_.clear();
}

}  // namespace quorrel
