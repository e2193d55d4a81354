// How the client names what a server sent that its handshake refused. The
// client's own context answers server flights written by hand, through
// memory buffers (no network), so that the Windows build's OpenSSL, trimmed
// to the client, is shown to refuse them for the same reasons; the
// integration suite sends the same faults from a real peer.

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <functional>
#include <string>
#include <vector>

#include "tls/tls_context.h"
#include "tls/tls_trace.h"

namespace quorrel {
namespace {

using Bytes = std::vector<unsigned char>;

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes record(unsigned char type, const Bytes& body) {
  return Bytes{type, 3, 3, static_cast<unsigned char>(body.size() >> 8),
               static_cast<unsigned char>(body.size())} +
         body;
}

Bytes message(unsigned char type, const Bytes& body) {
  return Bytes{type, static_cast<unsigned char>(body.size() >> 16),
               static_cast<unsigned char>(body.size() >> 8),
               static_cast<unsigned char>(body.size())} +
         body;
}

TEST(PlainHandshakeScan, FindsEachMessageHoweverTheBytesArrive) {
  // Two messages in one record, a message split over two records, one of
  // no length, a TLS 1.3 record in between (skipped), and after the
  // ChangeCipherSpec a record that would be encrypted.
  const Bytes split = message(11, Bytes(300, 7));
  const Bytes stream =
      record(22, message(2, Bytes(40, 1)) + message(13, {})) +
      record(22, Bytes(split.begin(), split.begin() + 100)) + record(23, Bytes(50, 9)) +
      record(22, Bytes(split.begin() + 100, split.end())) + record(22, message(14, {})) +
      record(20, {1}) + record(22, message(20, Bytes(12, 0)));
  for (std::size_t piece = 1; piece <= stream.size(); ++piece) {
    PlainHandshakeScan scan;
    for (std::size_t at = 0; at < stream.size(); at += piece)
      scan.feed(stream.data() + at, std::min(piece, stream.size() - at));
    std::vector<int> types;
    for (std::size_t i = 0; scan.type_of(i); ++i) types.push_back(*scan.type_of(i));
    ASSERT_EQ(types, (std::vector<int>{2, 13, 11, 14})) << "in pieces of " << piece;
  }
}

// ---- the client against flights written by hand ----

const Bytes RENEGOTIATION_INFO = {0xff, 0x01, 0, 1, 0};

Bytes extension(unsigned type, const Bytes& data) {
  return Bytes{static_cast<unsigned char>(type >> 8), static_cast<unsigned char>(type),
               static_cast<unsigned char>(data.size() >> 8),
               static_cast<unsigned char>(data.size())} +
         data;
}

struct Hello {
  unsigned version = 0x0303;
  Bytes random = Bytes(32, 0x11);
  Bytes session_id;
  unsigned suite = 0xc02b;  // ECDHE-ECDSA-AES128-GCM-SHA256
  unsigned char compression = 0;
  Bytes extensions = RENEGOTIATION_INFO;
};

Bytes server_hello(const Hello& h) {
  const Bytes body =
      Bytes{static_cast<unsigned char>(h.version >> 8), static_cast<unsigned char>(h.version)} +
      h.random + Bytes{static_cast<unsigned char>(h.session_id.size())} + h.session_id +
      Bytes{static_cast<unsigned char>(h.suite >> 8), static_cast<unsigned char>(h.suite),
            h.compression, static_cast<unsigned char>(h.extensions.size() >> 8),
            static_cast<unsigned char>(h.extensions.size())} +
      h.extensions;
  return record(22, message(2, body));
}

// The legacy session id of the ClientHello record `hello`, which a TLS 1.3
// ServerHello repeats.
Bytes session_id_of(const Bytes& hello) {
  if (hello.size() < 44 || hello.size() < 44u + hello[43]) return {};
  return Bytes(hello.begin() + 44, hello.begin() + 44 + hello[43]);
}

const Bytes SUPPORTED_VERSIONS_13 = extension(0x2b, {3, 4});
const Bytes HELLO_RETRY_RANDOM = {0xcf, 0x21, 0xad, 0x74, 0xe5, 0x9a, 0x61, 0x11, 0xbe, 0x1d, 0x8c,
                                  0x02, 0x1e, 0x65, 0xb8, 0x91, 0xc2, 0xa2, 0x11, 0x16, 0x7a, 0xbb,
                                  0x8c, 0x5e, 0x07, 0x9e, 0x09, 0xe2, 0xc8, 0xa8, 0x33, 0x9c};

// The text the client gives when the server answers its ClientHello with
// the bytes `flight` makes of it.
std::string failure_for(const std::function<Bytes(const Bytes&)>& flight,
                        const std::function<void(SSL*)>& prepare = nullptr) {
  auto ctx = make_client_tls_context({});
  if (!ctx) return "no context: " + ctx.error();
  SSL* ssl = SSL_new(ctx->get());
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  if (ssl == nullptr || in == nullptr || out == nullptr ||
      !prepare_tls_session(ssl, "127.0.0.1", true))
    return "no connection";
  if (prepare) prepare(ssl);
  SSL_set_bio(ssl, in, out);
  SSL_set_connect_state(ssl);
  std::string text = "no failure";
  if (SSL_do_handshake(ssl) != 1) {
    ERR_clear_error();  // the first attempt only waits for the server
    char* sent = nullptr;
    const long sent_size = BIO_get_mem_data(out, &sent);
    const Bytes hello(sent, sent + sent_size);
    const Bytes answer = flight(hello);
    BIO_write(in, answer.data(), static_cast<int>(answer.size()));
    BIO_set_mem_eof_return(in, 0);  // the server's flight is all there is
    // What the transport shows the record as it hands OpenSSL the bytes.
    note_tls_input(ssl, answer.data(), answer.size());
    if (SSL_do_handshake(ssl) != 1) text = tls_handshake_failure_text(ssl, ERR_get_error());
  }
  ERR_clear_error();
  SSL_free(ssl);
  return text;
}

TEST(HandshakeFailureTexts, NameWhatTheServerSent) {
  struct Case {
    const char* name;
    std::function<Bytes(const Bytes&)> flight;
    const char* text;
  };
  const Bytes hello12 = server_hello({});
  const std::vector<Case> cases = {
      {"a second ServerHello", [&](const Bytes&) { return hello12 + hello12; },
       "received unexpected handshake message: got ServerHello when expecting Certificate"},
      // A ServerHello and its ServerHelloDone in one record.
      {"no certificate",
       [&](const Bytes&) {
         return record(22, Bytes(hello12.begin() + 5, hello12.end()) + message(14, {}));
       },
       "received unexpected handshake message: got ServerHelloDone when expecting Certificate"},
      {"an empty certificate list",
       [&](const Bytes&) {
         return hello12 + record(22, message(11, {0, 0, 0}));
       },
       "peer sent no certificates"},
      {"application data first",
       [](const Bytes&) {
         return record(23, {1, 2, 3});
       },
       "received unexpected message: got ApplicationData when expecting Handshake"},
      {"a downgrade marker",
       [](const Bytes&) {
         Hello h;
         h.random = Bytes(24, 0x11) + Bytes{'D', 'O', 'W', 'N', 'G', 'R', 'D', 1};
         return server_hello(h);
       },
       "peer misbehaved: AttemptedDowngradeToTls12WhenTls13IsSupported"},
      {"compression",
       [](const Bytes&) {
         Hello h;
         h.compression = 1;
         return server_hello(h);
       },
       "peer misbehaved: SelectedUnofferedCompression"},
      {"an extension twice",
       [](const Bytes&) {
         Hello h;
         h.extensions = RENEGOTIATION_INFO + RENEGOTIATION_INFO;
         return server_hello(h);
       },
       "peer misbehaved: DuplicateServerHelloExtensions"},
      {"a protocol not offered",
       [](const Bytes&) {
         Hello h;
         h.extensions = RENEGOTIATION_INFO + extension(16, {0, 7, 6, 's', 'p', 'd', 'y', '/', '3'});
         return server_hello(h);
       },
       "peer misbehaved: SelectedUnofferedApplicationProtocol"},
      {"a ServerHello cut short",
       [&](const Bytes&) {
         return record(22, message(2, Bytes(hello12.begin() + 9, hello12.begin() + 30)));
       },
       "received corrupt message of type MissingData(ServerHello)"},
      {"TLS 1.3 without a key share",
       [](const Bytes& client) {
         Hello h;
         h.session_id = session_id_of(client);
         h.suite = 0x1302;
         h.extensions = SUPPORTED_VERSIONS_13;
         return server_hello(h);
       },
       "peer misbehaved: MissingKeyShare"},
      {"a retry for the group already shared",
       [](const Bytes& client) {
         Hello h;
         h.random = HELLO_RETRY_RANDOM;
         h.session_id = session_id_of(client);
         h.suite = 0x1302;
         h.extensions = SUPPORTED_VERSIONS_13 + extension(0x33, {0x00, 0x1d});  // X25519
         return server_hello(h);
       },
       "peer misbehaved: IllegalHelloRetryRequestWithOfferedGroup"},
  };
  for (const Case& c : cases) EXPECT_EQ(failure_for(c.flight), c.text) << c.name;
}

TEST(HandshakeFailureTexts, AProtocolIsJudgedAgainstThisConnectionsOffer) {
  // A connection to an https proxy offers HTTP/1.1 alone.
  Hello h;
  h.extensions = RENEGOTIATION_INFO + extension(16, {0, 3, 2, 'h', '2'});
  const Bytes chose_h2 = server_hello(h);
  const auto http1_only = [](SSL* ssl) {
    static const unsigned char OFFER[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
    SSL_set_alpn_protos(ssl, OFFER, sizeof OFFER);
  };
  EXPECT_EQ(failure_for([&](const Bytes&) { return chose_h2; }, http1_only),
            "peer misbehaved: SelectedUnofferedApplicationProtocol");
  // Offered with the client's usual offer, the same ServerHello is taken.
  EXPECT_EQ(failure_for([&](const Bytes&) { return chose_h2; }), "tls handshake eof");
}

TEST(HandshakeFailureTexts, NamesOutsideTheListsCarryTheirNumber) {
  EXPECT_EQ(tls_handshake_name(99), "Unknown(99)");
  EXPECT_EQ(tls_handshake_name(254), "MessageHash");
  EXPECT_EQ(tls_record_name(25), "Unknown(25)");
  EXPECT_EQ(tls_record_name(24), "Heartbeat");
}

}  // namespace
}  // namespace quorrel
