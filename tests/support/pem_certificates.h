#pragma once
// The certificates of a PEM text as DER, in their order, for the tests of
// the certificate checks.

#include <openssl/err.h>
#include <openssl/pem.h>

#include <string>
#include <vector>

namespace quorrel::test {

inline std::vector<std::vector<unsigned char>> pem_certificates(const std::string& text) {
  std::vector<std::vector<unsigned char>> out;
  BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    unsigned char* der = nullptr;
    const int size = i2d_X509(cert, &der);
    out.emplace_back(der, der + size);
    OPENSSL_free(der);
    X509_free(cert);
  }
  BIO_free(bio);
  // The end of the text leaves a "no start line" error behind.
  ERR_clear_error();
  return out;
}

}  // namespace quorrel::test
