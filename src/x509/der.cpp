/*
 * Reads DER elements from a view by moving one offset forward, and decodes the few value types
 * certificates need. read_tlv does the header checks; expect_tlv and expect add the tag test, and
 * the free functions build on expect. Results are views into the input, never copies. A failed
 * read may leave the offset past the bytes it looked at, so a caller should give up on that reader
 * after an error.
 */
#include "x509/der.h"

#include <algorithm>

namespace quorrel::x509 {

bool same_bytes(Bytes a, Bytes b) { return std::ranges::equal(a, b); }

Result<unsigned char> DerReader::read_byte() {
  if (at_ >= input_.size()) return std::unexpected(CertError::BadDer);
  return input_[at_++];
}

Result<Bytes> DerReader::read_bytes(std::size_t n) {
  // Compares against what is left instead of adding n to at_, which could overflow. at_ never
  // passes the input's size, so the subtraction can't wrap.
  if (input_.size() - at_ < n) return std::unexpected(CertError::BadDer);
  Bytes out = input_.subspan(at_, n);
  at_ += n;
  return out;
}

Bytes DerReader::read_to_end() {
  Bytes out = input_.subspan(at_);
  at_ = input_.size();
  return out;
}

Result<Tlv> DerReader::read_tlv() {
  const std::size_t start = at_;
  auto t = read_byte();
  if (!t) return std::unexpected(t.error());
  if ((*t & 0x1f) == 0x1f) return std::unexpected(CertError::BadDer);  // high tag number
  auto first = read_byte();
  if (!first) return std::unexpected(first.error());
  std::size_t length = 0;
  if ((*first & 0x80) == 0) {
    length = *first;
  } else {
    // The low seven bits count the length bytes that follow. Zero would mean an indefinite length,
    // which DER forbids, and the cap of four keeps the shifts within 32 bits.
    const int bytes = *first & 0x7f;
    if (bytes < 1 || bytes > 4) return std::unexpected(CertError::BadDer);
    for (int i = 0; i < bytes; ++i) {
      auto b = read_byte();
      if (!b) return std::unexpected(b.error());
      length = (length << 8) | *b;
    }
    // The shortest form only.
    constexpr std::size_t floor[] = {0, 0x7f, 0xff, 0xffff, 0xffffff};
    // floor holds the largest length that fits in fewer bytes. So 0x81 0x7f is refused, as 127
    // fits the short form, while 0x81 0x80 gives 128.
    if (length <= floor[bytes]) return std::unexpected(CertError::BadDer);
  }
  if (length >= SIZE_LIMIT) return std::unexpected(CertError::BadDer);
  auto value = read_bytes(length);
  if (!value) return std::unexpected(value.error());
  return Tlv{*t, *value, input_.subspan(start, at_ - start)};
}

// The element is consumed even when its tag is wrong, so an optional field must be tested with
// peek first.
Result<Tlv> DerReader::expect_tlv(unsigned char t) {
  auto tlv = read_tlv();
  if (!tlv) return tlv;
  if (tlv->tag != t) return std::unexpected(CertError::BadDer);
  return tlv;
}

Result<Bytes> DerReader::expect(unsigned char t) {
  auto tlv = expect_tlv(t);
  if (!tlv) return std::unexpected(tlv.error());
  return tlv->value;
}

Result<bool> optional_boolean(DerReader& r) {
  if (!r.peek(tag::BOOLEAN)) return false;
  auto v = r.expect(tag::BOOLEAN);
  if (!v) return std::unexpected(v.error());
  if (v->size() != 1 || ((*v)[0] != 0xff && (*v)[0] != 0x00))
    return std::unexpected(CertError::BadDer);
  return (*v)[0] == 0xff;
}

Result<std::uint8_t> small_nonnegative_integer(DerReader& r) {
  auto v = r.expect(tag::INTEGER);
  if (!v) return std::unexpected(v.error());
  // A lone byte with its top bit set would be negative. Values from 128 up therefore need a
  // leading zero: 00 80 reads as 128, while 00 7f is refused as too long.
  if (v->size() == 1 && ((*v)[0] & 0x80) == 0) return (*v)[0];
  if (v->size() == 2 && (*v)[0] == 0 && ((*v)[1] & 0x80) != 0) return (*v)[1];
  return std::unexpected(CertError::BadDer);
}

Result<Bytes> bit_string_no_unused_bits(DerReader& r) {
  auto v = r.expect(tag::BIT_STRING);
  if (!v) return std::unexpected(v.error());
  // The first content byte counts the unused bits and is stripped from the result, so it must be
  // present and zero.
  if (v->empty() || (*v)[0] != 0) return std::unexpected(CertError::BadDer);
  return v->subspan(1);
}

namespace {

bool is_leap(std::uint64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

std::uint64_t days_in_month(std::uint64_t year, std::uint64_t month) {
  constexpr std::uint64_t days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : days[month - 1];
}

Result<std::uint64_t> two_digits(DerReader& r, std::uint64_t min, std::uint64_t max) {
  std::uint64_t value = 0;
  for (int i = 0; i < 2; ++i) {
    auto b = r.read_byte();
    if (!b || *b < '0' || *b > '9') return std::unexpected(CertError::BadDerTime);
    value = value * 10 + (*b - '0');
  }
  if (value < min || value > max) return std::unexpected(CertError::BadDerTime);
  return value;
}

}  // namespace

Result<std::uint64_t> time_choice(DerReader& r) {
  const bool utc = r.peek(tag::UTC_TIME);
  auto value = r.expect(utc ? tag::UTC_TIME : tag::GENERALIZED_TIME);
  if (!value) return std::unexpected(value.error());
  DerReader in(*value);
#define QUORREL_TRY(var, expr)                             \
  auto var = (expr);                                       \
  if (!var) return std::unexpected(var.error());
  std::uint64_t year = 0;
  if (utc) {
    QUORREL_TRY(lo, two_digits(in, 0, 99));
    // Two-digit years from 50 up belong to the 1900s: 49 is 2049 and 50 is 1950. Years 50 to 69
    // pass here and fail the 1970 test below.
    year = (*lo >= 50 ? 1900 : 2000) + *lo;
  } else {
    QUORREL_TRY(hi, two_digits(in, 0, 99));
    QUORREL_TRY(lo, two_digits(in, 0, 99));
    year = *hi * 100 + *lo;
  }
  QUORREL_TRY(month, two_digits(in, 1, 12));
  // The month is already known to be 1 to 12 here, which keeps days_in_month inside its table.
  QUORREL_TRY(day, two_digits(in, 1, days_in_month(year, *month)));
  QUORREL_TRY(hours, two_digits(in, 0, 23));
  QUORREL_TRY(minutes, two_digits(in, 0, 59));
  QUORREL_TRY(seconds, two_digits(in, 0, 59));
#undef QUORREL_TRY
  auto zone = in.read_byte();
  if (!zone || *zone != 'Z') return std::unexpected(CertError::BadDerTime);
  if (year < 1970) return std::unexpected(CertError::BadDerTime);
  if (!in.at_end()) return std::unexpected(CertError::BadDer);
  // Counts the days in the years 1 to y - 1 with the Gregorian leap rule. Year 0 would wrap, so
  // the 1970 test must come first.
  const auto days_before_year = [](std::uint64_t y) {
    return (y - 1) * 365 + (y - 1) / 4 - (y - 1) / 100 + (y - 1) / 400;
  };
  // For 1 March 2000 this is 10957 days, plus 31 and 29 for the months before, giving 11017 days
  // or 951868800 seconds at midnight.
  std::uint64_t days = days_before_year(year) - days_before_year(1970);
  for (std::uint64_t m = 1; m < *month; ++m) days += days_in_month(year, m);
  days += *day - 1;
  return days * 86400 + *hours * 3600 + *minutes * 60 + *seconds;
}

}  // namespace quorrel::x509
