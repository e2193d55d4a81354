// The texts the HTTP client engine gives for TLS and HTTP/2 failures.

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include "net/h2_session.h"
#include "tls/tls_context.h"
#include "tls/trust_anchors.h"

namespace quorrel {
namespace {

// The table ends at 0xd, so 0xe is the first value to get the fallback text, and 0xffffffff checks
// the top of the range.
TEST(ClientTexts, Http2ReasonsByCode) {
  const std::vector<std::pair<std::uint32_t, std::string_view>> cases = {
      {0x0, "not a result of an error"},
      {0x1, "unspecific protocol error detected"},
      {0x2, "unexpected internal error encountered"},
      {0x7, "refused stream before processing any application logic"},
      {0xd, "endpoint requires HTTP/1.1"},
      {0xe, "unknown reason"},
      {0xffffffff, "unknown reason"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(h2_reason(code), text) << code;
}

TEST(ClientTexts, GoAwayDebugDataIsAByteStringLiteral) {
  // The explicit length counts the control byte, which has no short escape and so appears as two
  // hex digits.
  EXPECT_EQ(h2_debug_literal(std::string_view("bad\x01", 4)), "b\"bad\\x01\"");
  // The length of 10 is needed because the data starts with a zero byte, which would otherwise end
  // the string. Space and tilde, the two ends of printable ASCII, stay as they are, while 0x7f and
  // 0xff turn into hex escapes.
  EXPECT_EQ(h2_debug_literal(std::string_view("\0\t\n\r\"\\ ~\x7f\xff", 10)),
            "b\"\\0\\t\\n\\r\\\"\\\\ ~\\x7f\\xff\"");
  EXPECT_EQ(h2_debug_literal(""), "b\"\"");
}

TEST(ClientTexts, TlsAlertNames) {
  EXPECT_EQ(tls_alert_name(40), "HandshakeFailure");
  EXPECT_EQ(tls_alert_name(48), "UnknownCA");
  EXPECT_EQ(tls_alert_name(112), "UnrecognisedName");
  EXPECT_EQ(tls_alert_name(120), "NoApplicationProtocol");
  // A number without a name is kept in the text, so the alert can still be identified.
  EXPECT_EQ(tls_alert_name(99), "Unknown(99)");
}

// Several verification codes share one text: a weak digest or a key that is too small reads as
// BadSignature, and a wrong host name and a wrong IP address both read as NotValidForName.
TEST(ClientTexts, CertificateVerificationOutcomes) {
  const std::vector<std::pair<long, std::string_view>> cases = {
      {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, "invalid peer certificate: UnknownIssuer"},
      {X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, "invalid peer certificate: UnknownIssuer"},
      {X509_V_ERR_CERT_HAS_EXPIRED, "invalid peer certificate: Expired"},
      {X509_V_ERR_CERT_NOT_YET_VALID, "invalid peer certificate: NotValidYet"},
      {X509_V_ERR_HOSTNAME_MISMATCH, "invalid peer certificate: NotValidForName"},
      {X509_V_ERR_IP_ADDRESS_MISMATCH, "invalid peer certificate: NotValidForName"},
      {X509_V_ERR_CERT_SIGNATURE_FAILURE, "invalid peer certificate: BadSignature"},
      {X509_V_ERR_CA_MD_TOO_WEAK, "invalid peer certificate: BadSignature"},
      {X509_V_ERR_EE_KEY_TOO_SMALL, "invalid peer certificate: BadSignature"},
      {X509_V_ERR_CA_KEY_TOO_SMALL, "invalid peer certificate: BadSignature"},
      {X509_V_ERR_INVALID_CA, "invalid peer certificate: Other(EndEntityUsedAsCa)"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(tls_verify_failure_text(code), text) << code;
}

TEST(ClientTexts, ContextLoadsEveryCompiledInRootAndRejectsUnusableExtraAnchors) {
  EXPECT_GT(public_trust_anchors().size(), 100u);
  EXPECT_TRUE(make_client_tls_context({}).has_value());
  // An extra anchor without a certificate must fail the whole context instead of being skipped.
  auto bad = make_client_tls_context({"not a certificate"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "extra trust anchors hold no certificate");
}

}  // namespace
}  // namespace quorrel
