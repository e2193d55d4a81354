#pragma once
// Server names in certificates: DNS names and IP addresses of the
// subjectAltName (never the subject's common name), and the name
// constraints an authority puts on the certificates below it.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "x509/cert.h"

namespace quorrel::x509 {

// What the client connects to: a DNS name, or an IP address as 4 or 16
// bytes.
struct ServerName {
  std::string_view dns;  // empty for an address
  std::vector<unsigned char> ip;
};

// Reads an IPv4 dotted quad or an IPv6 literal (without brackets) into its
// bytes; nothing when `text` is neither.
std::optional<std::vector<unsigned char>> parse_ip_literal(std::string_view text);

// Whether `name` is a syntactically valid DNS name to look for.
bool is_valid_reference_dns_name(std::string_view name);

// Checks that the server's certificate names `name` in its subjectAltName:
// CertNotValidForName when it does not, BadDer when the names cannot be read.
Result<void> verify_cert_name(const Cert& cert, const ServerName& name);

// Counts comparisons against the limit of a whole path search.
struct NameBudget {
  std::size_t comparisons_left = 250'000;
};

// Checks the certificates from `child` down to the server's own against
// the NameConstraints contents `constraints`.
Result<void> check_name_constraints(Bytes constraints, const Cert& child, NameBudget& budget);

// DNS name matching as the certificate checks do it (exposed for tests):
// a presented name (maybe a wildcard) against a name looked for, or against
// a constraint. MalformedDnsIdentifier or MalformedNameConstraint when a
// side is not a DNS name.
Result<bool> dns_presented_matches_reference(Bytes presented, Bytes reference);
Result<bool> dns_presented_matches_constraint(Bytes presented, Bytes constraint);

}  // namespace quorrel::x509
