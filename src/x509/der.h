#pragma once
// A strict DER reader over bytes the caller keeps alive: definite lengths
// in their shortest form only, no high tag numbers, and every value below
// 64 KiB, as the certificate checks expect of what a server sends.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "x509/cert_error.h"

namespace quorrel::x509 {

using Bytes = std::span<const unsigned char>;

bool same_bytes(Bytes a, Bytes b);

namespace tag {
constexpr unsigned char BOOLEAN = 0x01, INTEGER = 0x02, BIT_STRING = 0x03, OCTET_STRING = 0x04,
                        OID = 0x06, SEQUENCE = 0x30, UTC_TIME = 0x17, GENERALIZED_TIME = 0x18,
                        CONTEXT_0 = 0xa0, CONTEXT_1 = 0xa1, CONTEXT_3 = 0xa3;
}

struct Tlv {
  unsigned char tag = 0;
  Bytes value;
  Bytes whole;  // tag, length and value
};

template <typename T>
using Result = std::expected<T, CertError>;

class DerReader {
 public:
  // Values of this length or more are refused.
  static constexpr std::size_t SIZE_LIMIT = 0xffff;

  explicit DerReader(Bytes input) : input_(input) {}

  bool at_end() const { return at_ == input_.size(); }
  bool peek(unsigned char t) const { return at_ < input_.size() && input_[at_] == t; }
  Result<unsigned char> read_byte();
  Result<Bytes> read_bytes(std::size_t n);
  Bytes read_to_end();
  Result<Tlv> read_tlv();
  // The value of the next TLV, which must carry tag `t`; BadDer otherwise.
  Result<Bytes> expect(unsigned char t);
  Result<Tlv> expect_tlv(unsigned char t);

 private:
  Bytes input_;
  std::size_t at_ = 0;
};

// OPTIONAL BOOLEAN DEFAULT FALSE (0xff or 0x00 only).
Result<bool> optional_boolean(DerReader& r);
// An INTEGER from 0 to 255 in its shortest form.
Result<std::uint8_t> small_nonnegative_integer(DerReader& r);
// A BIT STRING without unused bits: its bytes.
Result<Bytes> bit_string_no_unused_bits(DerReader& r);
// UTCTime or GeneralizedTime, in seconds since 1970 (earlier years fail).
Result<std::uint64_t> time_choice(DerReader& r);

}  // namespace quorrel::x509
