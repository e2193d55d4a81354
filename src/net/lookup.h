#pragma once
// Name lookups the engine can walk away from: getaddrinfo cannot be
// interrupted, so each lookup runs on a thread of its own, and neither the
// connect time limit, nor a deadline, nor the client's release waits for a
// lookup that hangs. The thread reports back only while the lookup is
// wanted; once abandoned, what it finds is dropped with it.

#include <asio.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quorrel {

// One lookup, shared by the coroutine that asked and the lookup's thread.
struct Lookup {
  std::mutex mutex;
  bool abandoned = false;  // guarded by mutex
  bool arrived = false;    // guarded by mutex
  asio::error_code ec;
  asio::ip::tcp::resolver::results_type results;
  // The wait of the coroutine that asked (worker thread only).
  asio::steady_timer* waiter = nullptr;

  // Worker thread only: the coroutine that asked goes on at once.
  void abandon();
};

// The lookups of one event loop that may still report back (worker thread
// only).
class Lookups {
 public:
  explicit Lookups(asio::io_context& io) : io_(io) {}

  // Looks `host` up for the numeric `service` over TCP on a thread of its
  // own and waits for the answer, or until `lookup` is abandoned (then `ec`
  // is operation_aborted). Without a thread to be had, the lookup runs on
  // the worker and cannot be walked away from.
  asio::awaitable<asio::ip::tcp::resolver::results_type> look_up(std::shared_ptr<Lookup> lookup,
                                                                 std::string host,
                                                                 std::string service,
                                                                 asio::error_code& ec);

  // Abandons every lookup still running; they finish on their own.
  void abandon_all();

 private:
  asio::io_context& io_;
  std::vector<std::weak_ptr<Lookup>> running_;
};

}  // namespace quorrel
