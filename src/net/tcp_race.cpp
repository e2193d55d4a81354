#include "net/tcp_race.h"

#include <string>
#include <utility>

#include "net/client_socket.h"
#include "net/client_texts.h"
#include "net/fault.h"

namespace quorrel {

namespace text = client_text;
using asio::ip::tcp;

namespace {

std::vector<tcp::endpoint> in_race_order(std::vector<tcp::endpoint> endpoints) {
  std::vector<AddressFamily> families;
  families.reserve(endpoints.size());
  for (const tcp::endpoint& e : endpoints)
    families.push_back(e.protocol() == tcp::v6() ? AddressFamily::Ipv6 : AddressFamily::Ipv4);
  std::vector<tcp::endpoint> ordered;
  ordered.reserve(endpoints.size());
  for (std::size_t i : race_order(families)) ordered.push_back(endpoints[i]);
  return ordered;
}

}  // namespace

TcpRace::TcpRace(asio::io_context& io, std::vector<tcp::endpoint> endpoints,
                 std::chrono::milliseconds delay)
    : io_(io),
      order_(in_race_order(std::move(endpoints))),
      delay_(delay),
      race_(order_.size()),
      sockets_(order_.size()),
      delay_timer_(io),
      ended_(io, asio::steady_timer::time_point::max()) {}

asio::awaitable<std::expected<tcp::endpoint, std::vector<CauseLink>>> TcpRace::run(
    tcp::socket& out) {
  // Completions hold the race too; this keeps it for the coroutine itself.
  auto self = shared_from_this();
  apply(race_.begin());
  if (race_.end() == RaceEnd::Running) {
    asio::error_code ignored;
    co_await ended_.async_wait(with_ec(ignored));
  }
  switch (race_.end()) {
    case RaceEnd::Connected: {
      const std::size_t w = race_.winner();
      out = std::move(*sockets_[w]);
      sockets_[w].reset();
      asio::error_code ignored;
      out.set_option(tcp::no_delay(true), ignored);
      co_return order_[w];
    }
    case RaceEnd::AllFailed:
      co_return std::unexpected(std::move(last_failure_));
    case RaceEnd::NoAddress:
      co_return std::unexpected(std::vector<CauseLink>{
          std::string(text::TCP_CONNECT),
          IoFailure::fixed(IoKind::NetworkUnreachable, std::string(text::NETWORK_UNREACHABLE))});
    case RaceEnd::TimedOut:
    case RaceEnd::Running:
      break;
  }
  co_return std::unexpected(std::vector<CauseLink>{});
}

void TcpRace::stop() {
  apply(race_.limit_ended());
}

void TcpRace::apply(RaceStep step) {
  for (std::size_t i : step.close) {
    if (!sockets_[i]) continue;
    // Closing cancels the pending connect; its completion finds the
    // attempt no longer running and does nothing.
    asio::error_code ignored;
    sockets_[i]->close(ignored);
    sockets_[i].reset();
  }
  if (step.start) start(*step.start);
  // A start that failed at once may have decided the race already.
  if (step.arm_delay && race_.end() == RaceEnd::Running) arm_delay();
  if (step.end != RaceEnd::Running) finish();
}

void TcpRace::start(std::size_t i) {
  const tcp::endpoint& endpoint = order_[i];
  auto handle = open_tcp_socket(endpoint.protocol() == tcp::v6());
  if (!handle) {
    failed(i, {std::string(text::TCP_OPEN), IoFailure::from_system_code(handle.error())});
    return;
  }
  tcp::socket& socket = sockets_[i].emplace(io_);
  asio::error_code assign_ec;
  socket.assign(endpoint.protocol(), static_cast<tcp::socket::native_handle_type>(*handle),
                assign_ec);
  if (assign_ec) {
    close_tcp_socket(*handle);
    sockets_[i].reset();
    failed(i, {std::string(text::TCP_OPEN), io_failure_of(assign_ec)});
    return;
  }
  socket.async_connect(endpoint, [self = shared_from_this(), i](const asio::error_code& ec) {
    if (!self->race_.running(i)) return;  // closed since, or the race is over
    if (ec) {
      self->failed(i, {std::string(text::TCP_CONNECT), io_failure_of(ec)});
      return;
    }
    self->apply(self->race_.attempt_connected(i));
  });
}

void TcpRace::arm_delay() {
  const std::uint64_t generation = ++delay_generation_;
  delay_timer_.expires_after(delay_);
  delay_timer_.async_wait([self = shared_from_this(), generation](const asio::error_code& ec) {
    if (ec || generation != self->delay_generation_) return;
    self->apply(self->race_.delay_elapsed());
  });
}

void TcpRace::failed(std::size_t i, std::vector<CauseLink> cause) {
  if (sockets_[i]) {
    asio::error_code ignored;
    sockets_[i]->close(ignored);
    sockets_[i].reset();
  }
  // The text of the attempt that ended last is the one reported.
  last_failure_ = std::move(cause);
  apply(race_.attempt_failed(i));
}

void TcpRace::finish() {
  delay_timer_.cancel();
  ended_.cancel();
}

}  // namespace quorrel
