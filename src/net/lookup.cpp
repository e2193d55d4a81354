#include "net/lookup.h"

#include <system_error>
#include <thread>
#include <utility>

#include "net/fault.h"

namespace quorrel {
namespace {

using asio::ip::tcp;

// getaddrinfo for `host` and the numeric `service` over TCP, its failure
// translated as the event loop's own resolver would.
void run_lookup(const std::string& host, const std::string& service, asio::error_code& ec,
                tcp::resolver::results_type& results) {
  asio::detail::addrinfo_type hints{};
  hints.ai_flags = static_cast<int>(tcp::resolver::numeric_service);
  hints.ai_family = ASIO_OS_DEF(AF_UNSPEC);
  hints.ai_socktype = tcp::v4().type();
  hints.ai_protocol = tcp::v4().protocol();
  asio::detail::addrinfo_type* info = nullptr;
  asio::detail::socket_ops::getaddrinfo(host.c_str(), service.c_str(), hints, &info, ec);
  if (!ec) results = tcp::resolver::results_type::create(info, host, service);
  if (info != nullptr) asio::detail::socket_ops::freeaddrinfo(info);
}

}  // namespace

void Lookup::abandon() {
  {
    std::lock_guard lock(mutex);
    abandoned = true;
  }
  if (waiter != nullptr) waiter->cancel();
}

asio::awaitable<tcp::resolver::results_type> Lookups::look_up(std::shared_ptr<Lookup> lookup,
                                                              std::string host,
                                                              std::string service,
                                                              asio::error_code& ec) {
  asio::steady_timer wait(io_, asio::steady_timer::time_point::max());
  lookup->waiter = &wait;
  running_.push_back(lookup);
  bool answered_here = false;
  try {
    std::thread([lookup, host, service, executor = io_.get_executor()] {
      asio::error_code found_ec;
      tcp::resolver::results_type found;
      run_lookup(host, service, found_ec, found);
      std::lock_guard lock(lookup->mutex);
      if (lookup->abandoned) return;
      lookup->ec = found_ec;
      lookup->results = std::move(found);
      lookup->arrived = true;
      // The engine abandons every lookup under this lock before its
      // event loop goes away, so the loop is still there.
      asio::post(executor, [lookup] {
        if (lookup->waiter != nullptr) lookup->waiter->cancel();
      });
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the lookup runs here, and cannot be walked
    // away from.
    run_lookup(host, service, lookup->ec, lookup->results);
    std::lock_guard lock(lookup->mutex);
    lookup->arrived = true;
    answered_here = true;
  }
  // An answer from the thread, however soon, wakes the wait: its post
  // cannot run before this coroutine suspends.
  if (!answered_here) {
    asio::error_code ignored;
    co_await wait.async_wait(with_ec(ignored));
  }
  lookup->waiter = nullptr;
  std::erase_if(running_, [&](const std::weak_ptr<Lookup>& l) {
    return l.expired() || l.lock() == lookup;
  });
  std::lock_guard lock(lookup->mutex);
  if (!lookup->arrived) {
    ec = asio::error::operation_aborted;
    co_return tcp::resolver::results_type();
  }
  ec = lookup->ec;
  co_return std::move(lookup->results);
}

void Lookups::abandon_all() {
  for (const std::weak_ptr<Lookup>& l : running_)
    if (auto lookup = l.lock()) lookup->abandon();
  running_.clear();
}

}  // namespace quorrel
