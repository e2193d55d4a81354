// The certificate checks on arbitrary chains: certificates, anchors and the
// name looked for all come from the input.
//
// Input: pieces, each a 2-byte big-endian length and that many bytes. The
// first piece is the root certificate read as the anchor, the second the
// server's certificate, the last the name looked for (an IP literal when it
// reads as one), the ones between the intermediates. Properties:
//  - the checks end (the search budgets bound them) and give the same
//    outcome twice;
//  - with signatures that never hold no chain passes, and a chain that
//    passes with real signatures passes with signatures that always hold;
//  - a server certificate that cannot be read fails with its own reason;
//  - a DNS name that can be looked for and can be presented matches
//    itself, in any letter case.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "x509/path.h"

namespace {

using namespace quorrel::x509;

bool never(SignatureScheme, Bytes, Bytes, Bytes) { return false; }
bool always(SignatureScheme, Bytes, Bytes, Bytes) { return true; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<Bytes> pieces;
  std::size_t at = 0;
  while (size - at >= 2 && pieces.size() < 64) {
    const std::size_t length = (std::size_t{data[at]} << 8) | data[at + 1];
    at += 2;
    const std::size_t take = length < size - at ? length : size - at;
    pieces.emplace_back(data + at, take);
    at += take;
  }
  if (pieces.size() < 3) return 0;
  std::vector<TrustAnchor> anchors;
  if (auto anchor = trust_anchor_from_cert(pieces[0])) anchors.push_back(*anchor);
  const std::string host(reinterpret_cast<const char*>(pieces.back().data()), pieces.back().size());
  ServerName name;
  if (auto ip = parse_ip_literal(host)) {
    FUZZ_CHECK(ip->size() == 4 || ip->size() == 16);
    name.ip = *ip;
  } else {
    name.dns = host;
  }

  ChainCheck check;
  check.end_entity = pieces[1];
  check.intermediates = std::span<const Bytes>(pieces).subspan(2, pieces.size() - 3);
  check.anchors = anchors;
  check.now = 1'750'000'000;

  check.primitive = &always;
  const auto trusting = verify_server_chain(check, name);
  const auto again = verify_server_chain(check, name);
  FUZZ_CHECK(trusting.has_value() == again.has_value());
  FUZZ_CHECK(trusting || again.error() == trusting.error());

  check.primitive = &never;
  FUZZ_CHECK(!verify_server_chain(check, name));

  if (size < 4096) {
    check.primitive = &openssl_verify_signature;
    if (verify_server_chain(check, name)) FUZZ_CHECK(trusting);
  }

  if (auto leaf = parse_cert(pieces[1]); !leaf) {
    FUZZ_CHECK(!trusting && trusting.error() == leaf.error());
  }

  if (!name.dns.empty() && is_valid_reference_dns_name(name.dns)) {
    const Bytes n(reinterpret_cast<const unsigned char*>(host.data()), host.size());
    const auto self = dns_presented_matches_reference(n, n);
    if (self) FUZZ_CHECK(*self);
    std::string upper = host;
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    const Bytes u(reinterpret_cast<const unsigned char*>(upper.data()), upper.size());
    const auto folded = dns_presented_matches_reference(u, n);
    FUZZ_CHECK(folded.has_value() == self.has_value());
    if (self) FUZZ_CHECK(*folded);
  }
  return 0;
}
