#pragma once
// The idle connections, one per origin, each kept for the profile's idle
// time (worker thread only).

#include <asio.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "net/connection.h"

namespace quorrel {

class ConnectionPool {
 public:
  ConnectionPool(asio::io_context& io, std::chrono::milliseconds keep) : io_(io), keep_(keep) {}
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // The idle connection to `origin`, taken out of the pool, or null. One
  // that can serve no request, or on which bytes nobody asked for wait, is
  // closed instead.
  std::shared_ptr<Connection> take(const std::string& origin);
  // Keeps `conn` for its origin (closing the one kept before), or closes it
  // when it can serve no further request.
  void put(std::shared_ptr<Connection> conn);
  // Closes every idle connection.
  void close_all();

 private:
  struct Idle {
    std::shared_ptr<Connection> conn;
    std::unique_ptr<asio::steady_timer> expiry;
    std::uint64_t generation = 0;
  };
  asio::io_context& io_;
  std::chrono::milliseconds keep_;
  std::map<std::string, Idle> idle_;
  std::uint64_t generation_ = 0;
};

}  // namespace quorrel
