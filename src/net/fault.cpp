#include "net/fault.h"

#include <asio/ssl/error.hpp>

#include <iterator>
#include <string>

#include "errors/internal_fault.h"
#include "net/client_texts.h"
#include "tls/tls_context.h"

namespace quorrel {

Fault request_fault(std::vector<CauseLink> cause) {
  return Fault{HttpFailureKind::Request, std::move(cause)};
}

Fault connect_fault(std::vector<CauseLink> cause) {
  std::vector<CauseLink> chain;
  chain.reserve(cause.size() + 1);
  chain.emplace_back(std::string(client_text::CONNECT));
  std::move(cause.begin(), cause.end(), std::back_inserter(chain));
  return request_fault(std::move(chain));
}

Fault body_fault(CauseLink inner) {
  return Fault{HttpFailureKind::Body,
               {std::string(client_text::READING_BODY), std::move(inner)}};
}

Fault aborted_fault() {
  Fault f;
  f.aborted = true;
  return f;
}

IoFailure io_failure_of(const asio::error_code& ec) {
  if (ec.category() == asio::system_category())
    return IoFailure::from_system_code(static_cast<std::int32_t>(ec.value()));
  // TLS failures after the handshake (an alert, a record that cannot be
  // decrypted) read as TLS texts under "connection error".
  if (ec.category() == asio::error::get_ssl_category())
    return IoFailure::wrapped(IoKind::InvalidData,
                              tls_error_text(static_cast<unsigned long>(ec.value())));
  // Name lookup codes of POSIX systems (netdb and getaddrinfo codes) are not
  // system error numbers; Asio's text for them stands in for a system
  // message. On Windows every lookup failure is a Winsock code.
  return IoFailure::fixed(IoKind::Uncategorized, ec.message());
}

bool is_eof(const asio::error_code& ec) {
  return ec == asio::error::eof || ec == asio::ssl::error::stream_truncated;
}

void on_coroutine_done(std::exception_ptr e) {
  if (e) internal_fault("http client worker failed");
}

}  // namespace quorrel
