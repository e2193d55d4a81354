#pragma once
// How a request fails inside the engine, before the URL is attached: the
// failure kind and cause chain of the HttpFailure it becomes, and what the
// engine may do about it.

#include <asio.hpp>

#include <exception>
#include <vector>

#include "errors/http_failure.h"
#include "errors/io_failure.h"

namespace quorrel {

// `retry_fresh`: the request failed on a kept-alive connection before any
// answer arrived, so a fresh connection may try again. `resend`: an HTTP/2
// refusal.
struct Fault {
  HttpFailureKind kind = HttpFailureKind::Request;
  std::vector<CauseLink> cause;
  bool retry_fresh = false;
  bool resend = false;
  bool aborted = false;  // the job was abandoned; nobody reads this
};

Fault request_fault(std::vector<CauseLink> cause);
// "error trying to connect", then `cause`.
Fault connect_fault(std::vector<CauseLink> cause);
// "error reading a body from connection", then `inner`.
Fault body_fault(CauseLink inner);
Fault aborted_fault();

// The I/O failure of an Asio error code: a system code as such, a TLS
// failure after the handshake as its TLS text, anything else (POSIX name
// lookup codes) with Asio's text.
IoFailure io_failure_of(const asio::error_code& ec);

// Whether `ec` is the end of the stream (a TLS end without close_notify
// included).
bool is_eof(const asio::error_code& ec);

inline auto with_ec(asio::error_code& ec) {
  return asio::redirect_error(asio::use_awaitable, ec);
}

// The completion of every coroutine the engine spawns. An exception
// escaping one can only be memory exhaustion or a broken invariant; neither
// is a request failure.
void on_coroutine_done(std::exception_ptr e);

}  // namespace quorrel
