#include <windows.h>

#include <gtest/gtest.h>

#include "support/probe_win32.h"

namespace {

// The program links OpenSSL's client-only build (scripts/setup-deps), whose
// X25519 and X448 public keys come from another computation than the whole
// library's, and which has signing cut off. The probe links it as the
// program does and checks it against the RFCs' vectors
// (tests/windows/openssl_client_probe.cpp); this test program itself links
// the whole library, whose server half and keys its TLS peers use.
TEST(ClientOpenssl, TheProgramsOwnBuildAgreesWithThePublishedVectorsAndCannotSign) {
  EXPECT_EQ(quorrel::test::run_probe(L"quorrel_openssl_client_probe.exe", L""), 0u)
      << "the probe names the failed checks on its standard error";
}

}  // namespace
