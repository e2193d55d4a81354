#include "tls/tls_trace.h"

#include <openssl/err.h>
#include <openssl/tls1.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>

namespace quorrel {

// ---- the handshake messages in the clear ----

void PlainHandshakeScan::feed(const unsigned char* data, std::size_t size) {
  while (size > 0 && !stopped_) {
    if (record_left_ == 0 && record_head_have_ < sizeof record_head_) {
      const std::size_t take = std::min(size, sizeof record_head_ - record_head_have_);
      std::memcpy(record_head_ + record_head_have_, data, take);
      record_head_have_ += take;
      data += take;
      size -= take;
      if (record_head_have_ < sizeof record_head_) return;
      record_head_have_ = 0;
      if (record_head_[0] == SSL3_RT_CHANGE_CIPHER_SPEC) {
        stopped_ = true;
        return;
      }
      record_is_handshake_ = record_head_[0] == SSL3_RT_HANDSHAKE;
      record_left_ = (std::size_t{record_head_[3]} << 8) | record_head_[4];
      continue;
    }
    const std::size_t take = std::min(size, record_left_);
    if (record_is_handshake_) feed_handshake(data, take);
    record_left_ -= take;
    data += take;
    size -= take;
  }
}

void PlainHandshakeScan::feed_handshake(const unsigned char* data, std::size_t size) {
  // Enough for any handshake in the clear; a server that sends more is not
  // followed further.
  constexpr std::size_t MOST_MESSAGES = 64;
  while (size > 0) {
    if (message_left_ > 0) {
      const std::size_t skip = std::min(size, message_left_);
      message_left_ -= skip;
      data += skip;
      size -= skip;
      continue;
    }
    const std::size_t take = std::min(size, sizeof message_head_ - message_head_have_);
    std::memcpy(message_head_ + message_head_have_, data, take);
    message_head_have_ += take;
    data += take;
    size -= take;
    if (message_head_have_ < sizeof message_head_) return;
    message_head_have_ = 0;
    if (types_.size() == MOST_MESSAGES) {
      stopped_ = true;
      return;
    }
    types_.push_back(message_head_[0]);
    message_left_ = (std::size_t{message_head_[1]} << 16) | (std::size_t{message_head_[2]} << 8) |
                    message_head_[3];
  }
}

std::optional<int> PlainHandshakeScan::type_of(std::size_t index) const {
  if (index >= types_.size()) return std::nullopt;
  return types_[index];
}

// ---- the record and its callback ----

namespace {

void free_trace(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
  delete static_cast<TlsTrace*>(ptr);
}

int trace_index() {
  static const int index =
      CRYPTO_get_ex_new_index(CRYPTO_EX_INDEX_SSL, 0, nullptr, nullptr, nullptr, &free_trace);
  return index;
}

TlsTrace* mutable_trace_of(const SSL* ssl) {
  if (trace_index() < 0) return nullptr;
  return static_cast<TlsTrace*>(SSL_get_ex_data(ssl, trace_index()));
}

void on_tls_message(int write_p, int, int content_type, const void* buf, std::size_t len, SSL* ssl,
                    void*) {
  TlsTrace* trace = mutable_trace_of(ssl);
  if (trace == nullptr || len < 1) return;
  const auto* bytes = static_cast<const unsigned char*>(buf);
  if (write_p != 0) {
    if (content_type == SSL3_RT_HANDSHAKE && bytes[0] == SSL3_MT_CLIENT_HELLO)
      trace->client_hello.assign(bytes, bytes + len);
    return;
  }
  if (content_type == SSL3_RT_HEADER || content_type == SSL3_RT_INNER_CONTENT_TYPE) {
    trace->record_type = bytes[0];
    trace->message_after_record = false;
  } else if (content_type == SSL3_RT_HANDSHAKE) {
    ++trace->messages_received;
    trace->message_after_record = true;
    // Kept whole; the largest, the server's certificates, is a few KiB.
    trace->last_message.assign(bytes, bytes + len);
    if (bytes[0] == SSL3_MT_SERVER_HELLO) trace->server_hello.assign(bytes, bytes + len);
  } else if (content_type == SSL3_RT_ALERT && len >= 2 && trace->alert < 0 &&
             (bytes[0] == SSL3_AL_FATAL || bytes[1] == SSL_AD_CLOSE_NOTIFY)) {
    trace->alert = bytes[1];
    trace->alert_before_handshake_end = SSL_is_init_finished(ssl) == 0;
  }
}

}  // namespace

bool attach_tls_trace(SSL* ssl) {
  if (trace_index() < 0) return false;
  if (SSL_get_ex_data(ssl, trace_index()) != nullptr) return true;
  auto* trace = new TlsTrace();
  if (SSL_set_ex_data(ssl, trace_index(), trace) != 1) {
    delete trace;
    ERR_clear_error();
    return false;
  }
  SSL_set_msg_callback(ssl, &on_tls_message);
  return true;
}

const TlsTrace* tls_trace_of(const SSL* ssl) {
  return mutable_trace_of(ssl);
}

void note_tls_input(SSL* ssl, const unsigned char* data, std::size_t size) {
  if (TlsTrace* trace = mutable_trace_of(ssl)) trace->scan.feed(data, size);
}

// ---- names ----

std::string tls_record_name(int type) {
  switch (type) {
    case SSL3_RT_CHANGE_CIPHER_SPEC:
      return "ChangeCipherSpec";
    case SSL3_RT_ALERT:
      return "Alert";
    case SSL3_RT_HANDSHAKE:
      return "Handshake";
    case SSL3_RT_APPLICATION_DATA:
      return "ApplicationData";
    case 24:
      return "Heartbeat";
    default:
      return "Unknown(" + std::to_string(type) + ")";
  }
}

std::string tls_handshake_name(int type) {
  switch (type) {
    case 0:
      return "HelloRequest";
    case 1:
      return "ClientHello";
    case 2:
      return "ServerHello";
    case 3:
      return "HelloVerifyRequest";
    case 4:
      return "NewSessionTicket";
    case 5:
      return "EndOfEarlyData";
    case 6:
      return "HelloRetryRequest";
    case 8:
      return "EncryptedExtensions";
    case 11:
      return "Certificate";
    case 12:
      return "ServerKeyExchange";
    case 13:
      return "CertificateRequest";
    case 14:
      return "ServerHelloDone";
    case 15:
      return "CertificateVerify";
    case 16:
      return "ClientKeyExchange";
    case 20:
      return "Finished";
    case 21:
      return "CertificateURL";
    case 22:
      return "CertificateStatus";
    case 24:
      return "KeyUpdate";
    case 254:
      return "MessageHash";
    default:
      return "Unknown(" + std::to_string(type) + ")";
  }
}

// ---- reading the kept messages ----

namespace {

// Reads a message's fields front to back; a read past the end fails and
// leaves the reader failed.
class Reader {
 public:
  explicit Reader(std::span<const unsigned char> bytes) : rest_(bytes) {}

  bool skip(std::size_t n) {
    if (failed_ || n > rest_.size()) return fail();
    rest_ = rest_.subspan(n);
    return true;
  }
  std::optional<std::size_t> number(std::size_t width) {
    if (failed_ || width > rest_.size()) {
      fail();
      return std::nullopt;
    }
    std::size_t value = 0;
    for (std::size_t i = 0; i < width; ++i) value = (value << 8) | rest_[i];
    rest_ = rest_.subspan(width);
    return value;
  }
  // A field of `length_width` length bytes and that many bytes.
  std::optional<std::span<const unsigned char>> vector(std::size_t length_width) {
    const auto length = number(length_width);
    if (!length || *length > rest_.size()) {
      fail();
      return std::nullopt;
    }
    auto field = rest_.first(*length);
    rest_ = rest_.subspan(*length);
    return field;
  }
  bool failed() const { return failed_; }
  bool empty() const { return rest_.empty(); }

 private:
  bool fail() {
    failed_ = true;
    return false;
  }

  std::span<const unsigned char> rest_;
  bool failed_ = false;
};

struct Extension {
  int type;
  std::span<const unsigned char> data;
};

// The body of a message kept with its 4-byte header.
std::span<const unsigned char> body_of(const std::vector<unsigned char>& message) {
  if (message.size() < 4) return {};
  return std::span<const unsigned char>(message).subspan(4);
}

std::optional<std::vector<Extension>> extension_list(std::span<const unsigned char> block) {
  std::vector<Extension> list;
  Reader r(block);
  while (!r.empty()) {
    const auto type = r.number(2);
    const auto data = r.vector(2);
    if (!type || !data) return std::nullopt;
    list.push_back({static_cast<int>(*type), *data});
  }
  return list;
}

// The extensions of a ClientHello, ServerHello or EncryptedExtensions kept
// whole; nothing when they cannot be read.
std::optional<std::vector<Extension>> extensions_of(const std::vector<unsigned char>& message) {
  if (message.empty()) return std::nullopt;
  Reader r(body_of(message));
  if (message[0] == SSL3_MT_CLIENT_HELLO || message[0] == SSL3_MT_SERVER_HELLO) {
    r.skip(2 + 32);
    r.vector(1);  // session id
    if (message[0] == SSL3_MT_CLIENT_HELLO) {
      r.vector(2);  // cipher suites
      r.vector(1);  // compression methods
    } else {
      r.skip(2 + 1);  // cipher suite, compression method
    }
    if (r.failed()) return std::nullopt;
    if (r.empty()) return std::vector<Extension>{};
  } else if (message[0] != SSL3_MT_ENCRYPTED_EXTENSIONS) {
    return std::nullopt;
  }
  const auto block = r.vector(2);
  if (!block || !r.empty()) return std::nullopt;
  return extension_list(*block);
}

std::optional<std::span<const unsigned char>> find_extension(const std::vector<Extension>& list,
                                                             int type) {
  for (const Extension& e : list)
    if (e.type == type) return e.data;
  return std::nullopt;
}

constexpr int EXT_SIGNATURE_ALGORITHMS = 13;
constexpr int EXT_APPLICATION_PROTOCOL = 16;
constexpr int EXT_SESSION_TICKET = 35;
constexpr int EXT_KEY_SHARE = 51;

// The random of a HelloRetryRequest, which is a ServerHello in all else.
constexpr std::array<unsigned char, 32> HELLO_RETRY_RANDOM = {
    0xcf, 0x21, 0xad, 0x74, 0xe5, 0x9a, 0x61, 0x11, 0xbe, 0x1d, 0x8c, 0x02, 0x1e, 0x65, 0xb8, 0x91,
    0xc2, 0xa2, 0x11, 0x16, 0x7a, 0xbb, 0x8c, 0x5e, 0x07, 0x9e, 0x09, 0xe2, 0xc8, 0xa8, 0x33, 0x9c};

bool is_hello_retry(const std::vector<unsigned char>& server_hello) {
  const auto body = body_of(server_hello);
  return body.size() >= 2 + 32 &&
         std::equal(HELLO_RETRY_RANDOM.begin(), HELLO_RETRY_RANDOM.end(), body.begin() + 2);
}

std::string misbehaved(const char* name) {
  return std::string("peer misbehaved: ") + name;
}

// ---- unexpected messages ----

// What the client's handshake waits for in its present state: handshake
// messages (in the order it takes them), a ChangeCipherSpec record, or
// nothing the texts can name.
struct Expectation {
  std::vector<int> messages;
  bool change_cipher_spec = false;
  bool known() const { return change_cipher_spec || !messages.empty(); }
};

Expectation expectation_of(const SSL* ssl, const TlsTrace& trace) {
  const bool tls13 = SSL_version(ssl) == TLS1_3_VERSION;
  switch (SSL_get_state(ssl)) {
    case TLS_ST_CW_CLNT_HELLO:
      return {{SSL3_MT_SERVER_HELLO}};
    case TLS_ST_CR_SRVR_HELLO:
      // Every suite the client offers is authenticated by a certificate,
      // and no session is ever resumed.
      return {{tls13 ? SSL3_MT_ENCRYPTED_EXTENSIONS : SSL3_MT_CERTIFICATE}};
    case TLS_ST_CR_ENCRYPTED_EXTENSIONS:
      return {{SSL3_MT_CERTIFICATE, SSL3_MT_CERTIFICATE_REQUEST}};
    case TLS_ST_CR_CERT:
    case TLS_ST_CR_CERT_STATUS:
      // The client asks for no certificate status; its key exchange is
      // always ephemeral.
      return {{tls13 ? SSL3_MT_CERTIFICATE_VERIFY : SSL3_MT_SERVER_KEY_EXCHANGE}};
    case TLS_ST_CR_KEY_EXCH:
      return {{SSL3_MT_CERTIFICATE_REQUEST, SSL3_MT_SERVER_DONE}};
    case TLS_ST_CR_CERT_REQ:
      return {{tls13 ? SSL3_MT_CERTIFICATE : SSL3_MT_SERVER_DONE}};
    case TLS_ST_CR_CERT_VRFY:
    case TLS_ST_CR_CHANGE:
      return {{SSL3_MT_FINISHED}};
    case TLS_ST_CW_FINISHED: {
      if (tls13) return {};
      const auto extensions = extensions_of(trace.server_hello);
      if (extensions && find_extension(*extensions, EXT_SESSION_TICKET))
        return {{SSL3_MT_NEWSESSION_TICKET}};
      return {{}, true};
    }
    case TLS_ST_CR_SESSION_TICKET:
      return {{}, true};
    default:
      return {};
  }
}

std::optional<std::string> unexpected_message_text(const SSL* ssl, const TlsTrace& trace) {
  // A second HelloRetryRequest is refused after OpenSSL took it as the
  // ServerHello it waited for.
  if (SSL_get_state(ssl) == TLS_ST_CR_SRVR_HELLO && trace.message_after_record &&
      !trace.last_message.empty() && trace.last_message[0] == SSL3_MT_SERVER_HELLO &&
      is_hello_retry(trace.last_message))
    return "received unexpected handshake message: got HelloRetryRequest when expecting "
           "ServerHello";
  const int record = trace.record_type;
  if (record < 0) return std::nullopt;
  if (record < SSL3_RT_CHANGE_CIPHER_SPEC || record > 24)
    return "received corrupt message of type InvalidContentType";
  const Expectation expected = expectation_of(ssl, trace);
  if (!expected.known()) return std::nullopt;
  if (record == SSL3_RT_HANDSHAKE && !expected.messages.empty()) {
    // The refused message is the one after those OpenSSL has taken; its
    // type is known only while the handshake is in the clear.
    const auto got = trace.scan.type_of(trace.messages_received);
    if (!got) return std::nullopt;
    std::string text = "received unexpected handshake message: got " + tls_handshake_name(*got) +
                       " when expecting ";
    for (std::size_t i = 0; i < expected.messages.size(); ++i) {
      if (i > 0) text += " or ";
      text += tls_handshake_name(expected.messages[i]);
    }
    return text;
  }
  if (record == SSL3_RT_CHANGE_CIPHER_SPEC && expected.change_cipher_spec) return std::nullopt;
  return "received unexpected message: got " + tls_record_name(record) + " when expecting " +
         (expected.change_cipher_spec ? "ChangeCipherSpec" : "Handshake");
}

// ---- messages that cannot be read ----

// How a message that OpenSSL could not read is out of shape, measured by
// its outer fields: it ends before them (true), or bytes follow them
// (false). Nothing when they fit exactly (the fault is inside a field, an
// extension say) or the message is not one measured here. Only the fields
// of what this client can be sent: ECDHE key exchanges, no PSK.
std::optional<bool> ends_early(int type, std::span<const unsigned char> body, bool tls13) {
  // A field of n bytes (n > 0), or a vector with an n-byte length (n < 0).
  std::vector<int> fields;
  switch (type) {
    case SSL3_MT_SERVER_HELLO:
      fields = {2, 32, -1, 2, 1};
      break;
    case SSL3_MT_NEWSESSION_TICKET:
      fields = tls13 ? std::vector<int>{4, 4, -1, -2, -2} : std::vector<int>{4, -2};
      break;
    case SSL3_MT_ENCRYPTED_EXTENSIONS:
      fields = {-2};
      break;
    case SSL3_MT_CERTIFICATE:
      fields = tls13 ? std::vector<int>{-1, -3} : std::vector<int>{-3};
      break;
    case SSL3_MT_SERVER_KEY_EXCHANGE:
      fields = {1, 2, -1, 2, -2};
      break;
    case SSL3_MT_CERTIFICATE_REQUEST:
      fields = tls13 ? std::vector<int>{-1, -2} : std::vector<int>{-1, -2, -2};
      break;
    case SSL3_MT_SERVER_DONE:
      break;
    case SSL3_MT_CERTIFICATE_VERIFY:
      fields = {2, -2};
      break;
    default:
      return std::nullopt;
  }
  Reader r(body);
  for (int field : fields) {
    if (field > 0 ? !r.skip(static_cast<std::size_t>(field))
                  : !r.vector(static_cast<std::size_t>(-field)))
      return true;
  }
  // A ServerHello's extensions may be left out altogether.
  if (type == SSL3_MT_SERVER_HELLO && !r.empty() && !r.vector(2)) return true;
  if (!r.empty()) return false;
  return std::nullopt;
}

std::optional<std::string> malformed_message_text(const SSL* ssl, const TlsTrace& trace) {
  // A record that cannot be read fails with the same reasons.
  if (trace.last_message.empty() || !trace.message_after_record) return std::nullopt;
  const int type = trace.last_message[0];
  const bool tls13 = SSL_version(ssl) == TLS1_3_VERSION;
  if (type == SSL3_MT_CERTIFICATE) {
    Reader r(body_of(trace.last_message));
    if (tls13) r.vector(1);  // the request context
    const auto list = r.vector(3);
    if (list && list->empty() && r.empty()) return "peer sent no certificates";
  }
  const auto early = ends_early(type, body_of(trace.last_message), tls13);
  if (!early) return std::nullopt;
  return std::string("received corrupt message of type ") +
         (*early ? "MissingData(" : "TrailingData(") + tls_handshake_name(type) + ")";
}

// ---- extensions, key shares and signatures ----

// The extensions OpenSSL reads; it lets any other pass unread, even twice.
bool is_known_extension(int type) {
  static constexpr int KNOWN[] = {0,  1,  5,  10, 11, 12, 13, 14, 16, 18, 21,    22,     23,
                                  35, 41, 42, 43, 44, 45, 47, 49, 50, 51, 13172, 0xfde8, 0xff01};
  return std::find(std::begin(KNOWN), std::end(KNOWN), type) != std::end(KNOWN);
}

// The list that one of the client's ClientHello extensions holds (behind
// its 2-byte length); nothing when the client did not send it.
std::optional<std::span<const unsigned char>> client_hello_list(const TlsTrace& trace, int type) {
  const auto extensions = extensions_of(trace.client_hello);
  if (!extensions) return std::nullopt;
  const auto data = find_extension(*extensions, type);
  if (!data) return std::nullopt;
  Reader r(*data);
  return r.vector(2);
}

// The protocols the client offered, as the ClientHello carried them.
std::vector<std::string> offered_protocols(const TlsTrace& trace) {
  std::vector<std::string> names;
  const auto list = client_hello_list(trace, EXT_APPLICATION_PROTOCOL);
  if (!list) return names;
  Reader r(*list);
  while (const auto name = r.vector(1)) names.emplace_back(name->begin(), name->end());
  return names;
}

// An extension of the ServerHello or EncryptedExtensions that OpenSSL
// refused: one that came twice, or a protocol the client did not offer.
std::optional<std::string> bad_extension_text(const TlsTrace& trace) {
  const auto extensions = extensions_of(trace.last_message);
  if (!extensions) return std::nullopt;
  for (std::size_t i = 0; i < extensions->size(); ++i)
    for (std::size_t j = i + 1; j < extensions->size(); ++j)
      if ((*extensions)[i].type == (*extensions)[j].type &&
          is_known_extension((*extensions)[i].type))
        return misbehaved(trace.last_message[0] == SSL3_MT_SERVER_HELLO
                              ? "DuplicateServerHelloExtensions"
                              : "DuplicateEncryptedExtensions");
  if (const auto data = find_extension(*extensions, EXT_APPLICATION_PROTOCOL)) {
    Reader outer(*data);
    const auto list = outer.vector(2);
    if (!list) return std::nullopt;
    Reader r(*list);
    const auto name = r.vector(1);
    if (!name || !r.empty()) return std::nullopt;
    const std::string chosen(name->begin(), name->end());
    const auto offered = offered_protocols(trace);
    if (std::find(offered.begin(), offered.end(), chosen) == offered.end())
      return misbehaved("SelectedUnofferedApplicationProtocol");
  }
  return std::nullopt;
}

// The groups of the key shares the client sent.
std::vector<std::size_t> offered_share_groups(const TlsTrace& trace) {
  std::vector<std::size_t> groups;
  const auto shares = client_hello_list(trace, EXT_KEY_SHARE);
  if (!shares) return groups;
  Reader r(*shares);
  while (!r.empty()) {
    const auto group = r.number(2);
    if (!group || !r.vector(2)) break;
    groups.push_back(*group);
  }
  return groups;
}

std::optional<std::string> key_share_text(const TlsTrace& trace) {
  const auto extensions = extensions_of(trace.server_hello);
  if (!extensions) return std::nullopt;
  const auto data = find_extension(*extensions, EXT_KEY_SHARE);
  if (!data) return std::nullopt;
  Reader r(*data);
  const auto group = r.number(2);
  if (!group) return std::nullopt;
  const auto offered = offered_share_groups(trace);
  const bool was_offered = std::find(offered.begin(), offered.end(), *group) != offered.end();
  if (is_hello_retry(trace.server_hello))
    return misbehaved(was_offered ? "IllegalHelloRetryRequestWithOfferedGroup"
                                  : "IllegalHelloRetryRequestWithUnofferedNamedGroup");
  if (!was_offered) return misbehaved("WrongGroupForKeyShare");
  return std::nullopt;
}

enum class SignatureKind { Rsa, Ecdsa, Eddsa, Unknown };

SignatureKind kind_of_scheme(std::size_t scheme) {
  switch (scheme) {
    case 0x0201:
    case 0x0401:
    case 0x0501:
    case 0x0601:
    case 0x0804:
    case 0x0805:
    case 0x0806:
    case 0x0809:
    case 0x080a:
    case 0x080b:
      return SignatureKind::Rsa;
    case 0x0203:
    case 0x0403:
    case 0x0503:
    case 0x0603:
      return SignatureKind::Ecdsa;
    case 0x0807:
    case 0x0808:
      return SignatureKind::Eddsa;
    default:
      return SignatureKind::Unknown;
  }
}

// The signature scheme of the ServerKeyExchange (ECDHE) or
// CertificateVerify kept last.
std::optional<std::size_t> signed_scheme(const TlsTrace& trace) {
  if (trace.last_message.empty()) return std::nullopt;
  Reader r(body_of(trace.last_message));
  if (trace.last_message[0] == SSL3_MT_SERVER_KEY_EXCHANGE) {
    r.skip(1 + 2);  // named curve
    r.vector(1);    // the public key
  } else if (trace.last_message[0] != SSL3_MT_CERTIFICATE_VERIFY) {
    return std::nullopt;
  }
  return r.number(2);
}

std::optional<std::string> signature_scheme_text(const SSL* ssl, const TlsTrace& trace) {
  const auto scheme = signed_scheme(trace);
  if (!scheme) return std::nullopt;
  bool advertised = false;
  if (const auto list = client_hello_list(trace, EXT_SIGNATURE_ALGORITHMS)) {
    Reader r(*list);
    while (const auto offered = r.number(2)) advertised |= *offered == *scheme;
  }
  // The PKCS#1 and SHA-1 schemes are offered for TLS 1.2's sake only.
  const bool tls12_only = *scheme == 0x0201 || *scheme == 0x0203 || *scheme == 0x0401 ||
                          *scheme == 0x0501 || *scheme == 0x0601;
  if (!advertised || (tls12_only && SSL_version(ssl) == TLS1_3_VERSION))
    return misbehaved("SignedHandshakeWithUnadvertisedSigScheme");
  if (SSL_version(ssl) != TLS1_3_VERSION) {
    // In TLS 1.2 the suite names the kind of signature.
    const SSL_CIPHER* suite = SSL_get_pending_cipher(ssl);
    if (suite == nullptr) suite = SSL_get_current_cipher(ssl);
    const SignatureKind kind = kind_of_scheme(*scheme);
    const int auth = suite != nullptr ? SSL_CIPHER_get_auth_nid(suite) : NID_undef;
    const bool fits =
        (auth == NID_auth_rsa && kind == SignatureKind::Rsa) ||
        (auth == NID_auth_ecdsa && (kind == SignatureKind::Ecdsa || kind == SignatureKind::Eddsa));
    if (!fits) return misbehaved("SignedKxWithWrongAlgorithm");
  }
  // A scheme that the certificate's key cannot have made.
  return "invalid peer certificate: BadSignature";
}

}  // namespace

std::optional<std::string> traced_handshake_failure_text(const SSL* ssl, int reason) {
  const TlsTrace* trace = tls_trace_of(ssl);
  if (trace == nullptr) return std::nullopt;
  const OSSL_HANDSHAKE_STATE state = SSL_get_state(ssl);
  switch (reason) {
    case SSL_R_UNEXPECTED_MESSAGE:
    case SSL_R_UNEXPECTED_RECORD:
    case SSL_R_CCS_RECEIVED_EARLY:
      return unexpected_message_text(ssl, *trace);
    case SSL_R_LENGTH_MISMATCH:
    case SSL_R_BAD_LENGTH:
    case SSL_R_LENGTH_TOO_SHORT:
    case SSL_R_BAD_PACKET:
    case SSL_R_EXTRA_DATA_IN_MESSAGE:
      return malformed_message_text(ssl, *trace);
    case SSL_R_EXCESSIVE_MESSAGE_SIZE:
      // Each message has its limit; a ServerHelloDone's is no body at all.
      if (state == TLS_ST_CR_SRVR_DONE)
        return "received corrupt message of type TrailingData(ServerHelloDone)";
      return "received corrupt message of type HandshakePayloadTooLarge";
    case SSL_R_INAPPROPRIATE_FALLBACK:
      // The client saw the marker of a downgrade in the server's random.
      return misbehaved("AttemptedDowngradeToTls12WhenTls13IsSupported");
    case SSL_R_UNSOLICITED_EXTENSION:
      if (state == TLS_ST_CR_SRVR_HELLO) return misbehaved("UnsolicitedServerHelloExtension");
      if (state == TLS_ST_CR_ENCRYPTED_EXTENSIONS)
        return misbehaved("UnsolicitedEncryptedExtension");
      if (state == TLS_ST_CR_CERT) return misbehaved("UnsolicitedCertExtension");
      return std::nullopt;
    case SSL_R_BAD_EXTENSION:
      return bad_extension_text(*trace);
    case SSL_R_COMPRESSION_DISABLED:
    case SSL_R_UNSUPPORTED_COMPRESSION_ALGORITHM:
      return misbehaved("SelectedUnofferedCompression");
    case SSL_R_NO_SUITABLE_KEY_SHARE:
      if (state == TLS_ST_CR_SRVR_HELLO) return misbehaved("MissingKeyShare");
      return std::nullopt;
    case SSL_R_BAD_ECPOINT:
      return misbehaved("InvalidKeyShare");
    case SSL_R_BAD_KEY_SHARE:
      return key_share_text(*trace);
    case SSL_R_BAD_SIGNATURE:
      return "invalid peer certificate: BadSignature";
    case SSL_R_WRONG_SIGNATURE_TYPE:
      return signature_scheme_text(ssl, *trace);
    default:
      return std::nullopt;
  }
}

}  // namespace quorrel
