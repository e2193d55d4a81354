#pragma once
// What a connection's handshake received, for its failure texts. OpenSSL's
// error queue says why a handshake was given up ("unexpected message", "bad
// key share"), not what the server sent; the failure texts name that too
// ("got ServerHelloDone when expecting Certificate"). The record is kept
// with the SSL object and filled by OpenSSL's message callback and by the
// transport, which shows it the bytes it hands OpenSSL during the handshake.

#include <openssl/ssl.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace quorrel {

// Finds the type of each handshake message in the bytes that arrive while
// records are still in the clear: OpenSSL refuses a message it does not
// expect after reading only its header, before any callback sees it. Stops
// at the first ChangeCipherSpec record (what follows is encrypted; TLS 1.3
// records after the ServerHello carry another record type and are skipped).
class PlainHandshakeScan {
 public:
  void feed(const unsigned char* data, std::size_t size);
  // The type of the `index`th handshake message in the clear, if it arrived.
  std::optional<int> type_of(std::size_t index) const;

 private:
  void feed_handshake(const unsigned char* data, std::size_t size);

  bool stopped_ = false;
  unsigned char record_head_[5] = {};
  std::size_t record_head_have_ = 0;
  std::size_t record_left_ = 0;
  bool record_is_handshake_ = false;
  unsigned char message_head_[4] = {};
  std::size_t message_head_have_ = 0;
  std::size_t message_left_ = 0;
  std::vector<unsigned char> types_;
};

struct TlsTrace {
  // The first alert that ends the connection (any fatal one, or
  // close_notify), and whether the handshake was still going on.
  int alert = -1;
  bool alert_before_handshake_end = false;
  // The content type of the last record read (inside TLS 1.3's encryption,
  // the inner one).
  int record_type = -1;
  // The client's last ClientHello, the server's last ServerHello and the
  // last handshake message received, each whole with its 4-byte header, and
  // how many handshake messages were received.
  std::vector<unsigned char> client_hello;
  std::vector<unsigned char> server_hello;
  std::vector<unsigned char> last_message;
  std::size_t messages_received = 0;
  // Whether a handshake message came after the last record header: OpenSSL
  // was then busy with that message, not with a record.
  bool message_after_record = false;
  PlainHandshakeScan scan;
};

// Attaches a fresh record to `ssl` (freed with it) and the callback that
// fills it; does nothing when one is attached. False when it cannot be.
bool attach_tls_trace(SSL* ssl);

// The record of `ssl`, or null when none was attached.
const TlsTrace* tls_trace_of(const SSL* ssl);

// Shows the record of `ssl` bytes that the transport handed OpenSSL. Only
// bytes before the handshake's end need to be shown.
void note_tls_input(SSL* ssl, const unsigned char* data, std::size_t size);

// The failure text for a handshake that OpenSSL gave up with `reason` (an
// SSL library reason code), when the record shows what the server sent that
// made it do so; nothing when it does not, and the caller's general mapping
// applies.
std::optional<std::string> traced_handshake_failure_text(const SSL* ssl, int reason);

// Names in the failure texts: a record content type ("Handshake",
// "Unknown(n)") and a handshake message type ("ServerHello", "Unknown(n)").
std::string tls_record_name(int type);
std::string tls_handshake_name(int type);

}  // namespace quorrel
