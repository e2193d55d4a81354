// What the client's context puts into its ClientHello, read from the bytes
// OpenSSL writes for a connection (no network): the cipher suites, groups,
// versions and protocols it offers and the server name. The Windows build
// links an OpenSSL trimmed to the client, which drops a suite it cannot load
// without a word; this shows it in both builds.

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/ssl.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tls/tls_context.h"

namespace quorrel {
namespace {

struct ClientHello {
  std::vector<std::uint16_t> suites;
  std::vector<std::uint16_t> groups;
  std::vector<std::uint16_t> versions;
  std::vector<std::uint16_t> signature_schemes;
  std::vector<std::string> protocols;
  std::optional<std::string> server_name;
};

// A bounded reader over the hello's bytes; a read past the end marks it bad.
class Reader {
 public:
  explicit Reader(const std::vector<std::uint8_t>& b) : Reader(b, 0, b.size()) {}
  Reader(const std::vector<std::uint8_t>& b, std::size_t from, std::size_t to)
      : b_(b), at_(from), end_(to) {}
  bool bad() const { return bad_; }
  bool done() const { return at_ >= end_; }
  std::uint32_t number(int bytes) {
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | byte();
    return v;
  }
  // A sub-reader over the next `n` bytes, which this one skips.
  Reader take(std::size_t n) {
    if (n > end_ - at_) {
      bad_ = true;
      n = end_ - at_;
    }
    Reader r(b_, at_, at_ + n);
    at_ += n;
    return r;
  }

 private:
  std::uint8_t byte() {
    if (at_ >= end_) {
      bad_ = true;
      return 0;
    }
    return b_[at_++];
  }
  const std::vector<std::uint8_t>& b_;
  std::size_t at_, end_;
  bool bad_ = false;
};

std::vector<std::uint16_t> u16_list(Reader r) {
  std::vector<std::uint16_t> out;
  while (!r.done() && !r.bad()) out.push_back(static_cast<std::uint16_t>(r.number(2)));
  return out;
}

// Parses one handshake record holding a ClientHello; nullopt when the bytes
// are not one.
std::optional<ClientHello> parse_client_hello(const std::vector<std::uint8_t>& bytes) {
  Reader record(bytes);
  if (record.number(1) != 22) return std::nullopt;  // handshake
  record.number(2);
  Reader handshake = record.take(record.number(2));
  if (handshake.number(1) != 1) return std::nullopt;  // client_hello
  Reader hello = handshake.take(handshake.number(3));
  hello.number(2);              // legacy version
  hello.take(32);               // random
  hello.take(hello.number(1));  // legacy session id
  ClientHello out;
  out.suites = u16_list(hello.take(hello.number(2)));
  hello.take(hello.number(1));  // compression methods
  Reader extensions = hello.take(hello.number(2));
  while (!extensions.done() && !extensions.bad()) {
    const std::uint32_t type = extensions.number(2);
    Reader data = extensions.take(extensions.number(2));
    switch (type) {
      case 0: {  // server_name: one host_name entry
        Reader list = data.take(data.number(2));
        if (list.number(1) != 0) return std::nullopt;
        Reader name = list.take(list.number(2));
        std::string host;
        while (!name.done() && !name.bad()) host.push_back(static_cast<char>(name.number(1)));
        out.server_name = host;
        break;
      }
      case 10:  // supported_groups
        out.groups = u16_list(data.take(data.number(2)));
        break;
      case 16: {  // application_layer_protocol_negotiation
        Reader list = data.take(data.number(2));
        while (!list.done() && !list.bad()) {
          Reader name = list.take(list.number(1));
          std::string protocol;
          while (!name.done() && !name.bad()) protocol.push_back(static_cast<char>(name.number(1)));
          out.protocols.push_back(protocol);
        }
        break;
      }
      case 13:  // signature_algorithms
        out.signature_schemes = u16_list(data.take(data.number(2)));
        break;
      case 43:  // supported_versions
        out.versions = u16_list(data.take(data.number(1)));
        break;
      default:
        break;
    }
    if (data.bad()) return std::nullopt;
  }
  if (record.bad() || handshake.bad() || hello.bad() || extensions.bad()) return std::nullopt;
  return out;
}

// The first flight of a connection to `host` made from the client's context.
std::optional<ClientHello> hello_for(std::string_view host, bool ip_literal) {
  auto ctx = make_client_tls_context({});
  if (!ctx) {
    ADD_FAILURE() << ctx.error();
    return std::nullopt;
  }
  SSL* ssl = SSL_new(ctx->get());
  if (ssl == nullptr) return std::nullopt;
  std::optional<ClientHello> hello;
  if (auto prepared = prepare_tls_session(ssl, host, ip_literal); !prepared) {
    ADD_FAILURE() << prepared.error();
  } else {
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl, in, out);  // the SSL object owns both now
    SSL_set_connect_state(ssl);
    EXPECT_EQ(SSL_do_handshake(ssl), -1);  // waits for the server's answer
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(BIO_ctrl_pending(out)));
    if (!bytes.empty() && BIO_read(out, bytes.data(), static_cast<int>(bytes.size())) > 0)
      hello = parse_client_hello(bytes);
  }
  SSL_free(ssl);
  return hello;
}

TEST(TlsOffer, SuitesGroupsVersionsAndProtocolsInTheirOrder) {
  const auto hello = hello_for("release.example", false);
  ASSERT_TRUE(hello);
  // TLS_EMPTY_RENEGOTIATION_INFO_SCSV (0x00ff) is OpenSSL's signal, not a
  // suite.
  std::vector<std::uint16_t> suites;
  for (std::uint16_t s : hello->suites)
    if (s != 0x00ff) suites.push_back(s);
  const std::vector<std::uint16_t> expected_suites = {
      0x1302,  // TLS_AES_256_GCM_SHA384
      0x1301,  // TLS_AES_128_GCM_SHA256
      0x1303,  // TLS_CHACHA20_POLY1305_SHA256
      0xc02c,  // TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384
      0xc02b,  // TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256
      0xcca9,  // TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256
      0xc030,  // TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384
      0xc02f,  // TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256
      0xcca8,  // TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256
  };
  EXPECT_EQ(suites, expected_suites);
  const std::vector<std::uint16_t> x25519_p256_p384 = {0x001d, 0x0017, 0x0018};
  EXPECT_EQ(hello->groups, x25519_p256_p384);
  const std::vector<std::uint16_t> tls13_tls12 = {0x0304, 0x0303};
  EXPECT_EQ(hello->versions, tls13_tls12);
  EXPECT_EQ(hello->protocols, (std::vector<std::string>{"h2", "http/1.1"}));
  EXPECT_EQ(hello->server_name, "release.example");
  // Only what the certificate checks can verify: no ecdsa_secp521r1_sha512,
  // no rsa_pss_pss_* (RSA-PSS keys), nothing over SHA-1.
  const std::vector<std::uint16_t> schemes = {
      0x0503,  // ecdsa_secp384r1_sha384
      0x0403,  // ecdsa_secp256r1_sha256
      0x0807,  // ed25519
      0x0806,  // rsa_pss_rsae_sha512
      0x0805,  // rsa_pss_rsae_sha384
      0x0804,  // rsa_pss_rsae_sha256
      0x0601,  // rsa_pkcs1_sha512
      0x0501,  // rsa_pkcs1_sha384
      0x0401,  // rsa_pkcs1_sha256
  };
  EXPECT_EQ(hello->signature_schemes, schemes);
}

TEST(TlsOffer, NoServerNameForAnAddress) {
  for (const auto& host : {"127.0.0.1", "::1"}) {
    const auto hello = hello_for(host, true);
    ASSERT_TRUE(hello) << host;
    EXPECT_FALSE(hello->server_name) << host;
  }
}

}  // namespace
}  // namespace quorrel
