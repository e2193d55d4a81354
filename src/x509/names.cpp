/*
 * Decides whether a certificate covers a server name and whether an issuer's name constraints
 * allow the certificates below it. Both checks walk a certificate's names with iterate_names,
 * handing each to a callback that says go on or stop. DNS names go through dns_matches, which
 * validates both sides before comparing, and IP addresses are compared as raw bytes.
 * check_name_constraints also spends a comparison budget that its caller owns. parse_ip_literal
 * stands apart and turns address text into the 4 or 16 bytes used in such comparisons.
 */
#include "x509/names.h"

#include <bit>
#include <cstdint>

namespace quorrel::x509 {
namespace {

// Which side of a comparison a DNS name is on. A Reference may end in a dot, a Constraint may be
// empty or start with a dot, and a Presented name may do neither.
enum class Role { Reference, Presented, Constraint };

unsigned char ascii_lower(unsigned char b) { return b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b; }

// Scans the name once, byte by byte, tracking the current label's length and what it is made of.
// An empty name is valid only as a constraint.
bool is_valid_dns_id(Bytes name, Role role, bool allow_wildcards) {
  if (name.size() > 253) return false;
  std::size_t at = 0;
  if (role == Role::Constraint && name.empty()) return true;
  std::size_t dots = 0, label_length = 0;
  bool all_numeric = false, ends_with_hyphen = false;
  // A wildcard must be the whole first label. "*." is skipped and counted as one dot, and the scan
  // starts at the second label, so a later '*' is refused as an invalid byte.
  const bool wildcard = allow_wildcards && !name.empty() && name[0] == '*';
  bool first_byte = !wildcard;
  if (wildcard) {
    if (name.size() < 2 || name[1] != '.') return false;
    at = 2;
    dots = 1;
  }
  while (true) {
    if (at >= name.size()) return false;
    const unsigned char b = name[at++];
    if (b == '-') {
      if (label_length == 0) return false;
      all_numeric = false;
      ends_with_hyphen = true;
      if (++label_length > 63) return false;
    } else if (b >= '0' && b <= '9') {
      if (label_length == 0) all_numeric = true;
      ends_with_hyphen = false;
      if (++label_length > 63) return false;
    } else if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b == '_') {
      all_numeric = false;
      ends_with_hyphen = false;
      if (++label_length > 63) return false;
    } else if (b == '.') {
      ++dots;
      // An empty label is refused, except before a constraint's leading dot.
      if (label_length == 0 && (role != Role::Constraint || !first_byte)) return false;
      if (ends_with_hyphen) return false;
      label_length = 0;
    } else {
      return false;
    }
    first_byte = false;
    if (at == name.size()) break;
  }
  if (label_length == 0 && role != Role::Reference) return false;
  if (ends_with_hyphen || all_numeric) return false;
  if (wildcard) {
    // A wildcard needs at least two labels after it: "*.example.com" counts three and passes,
    // "*.com" counts two and fails.
    const std::size_t labels = label_length == 0 ? dots : dots + 1;
    if (labels < 3) return false;
  }
  return true;
}

// Compares without regard to ASCII case. The presented name is validated first, so its error wins
// when both sides are malformed.
Result<bool> dns_matches(Bytes presented, Role role, Bytes reference) {
  if (!is_valid_dns_id(presented, Role::Presented, true))
    return std::unexpected(CertError::MalformedDnsIdentifier);
  if (!is_valid_dns_id(reference, role, false))
    return std::unexpected(role == Role::Constraint ? CertError::MalformedNameConstraint
                                                    : CertError::MalformedDnsIdentifier);
  std::size_t p = 0, r = 0;
  if (role == Role::Constraint && presented.size() > reference.size()) {
    if (reference.empty()) return true;
    if (reference[0] == '.') {
      p = presented.size() - reference.size();
    } else {
      p = presented.size() - reference.size() - 1;
      if (presented[p++] != '.') return false;
    }
  }
  if (p < presented.size() && presented[p] == '*') {
    ++p;
    while (true) {
      if (r >= reference.size()) return false;
      ++r;
      if (r < reference.size() && reference[r] == '.') break;
    }
  }
  while (true) {
    if (p >= presented.size() || r >= reference.size()) return false;
    const unsigned char pb = presented[p++];
    if (ascii_lower(pb) != ascii_lower(reference[r++])) return false;
    if (p == presented.size()) {
      if (pb == '.') return std::unexpected(CertError::MalformedDnsIdentifier);
      break;
    }
  }
  // The presented name is used up. A reference may still have its final dot, so "example.com"
  // matches "example.com."; a constraint with bytes left over doesn't match.
  if (r != reference.size()) {
    if (role != Role::Constraint) {
      if (reference[r++] != '.') return false;
    }
    if (r != reference.size()) return false;
  }
  return true;
}

bool ip_matches(Bytes presented, Bytes reference) {
  if (!((presented.size() == 4 && reference.size() == 4) ||
        (presented.size() == 16 && reference.size() == 16)))
    return false;
  return same_bytes(presented, reference);
}

// The constraint holds an address followed by a mask of the same length. A name of the other IP
// family is a plain mismatch, not an error.
Result<bool> ip_matches_constraint(Bytes name, Bytes constraint) {
  const std::size_t n = name.size(), c = constraint.size();
  if ((n == 4 && c == 32) || (n == 16 && c == 8)) return false;
  if (!((n == 4 && c == 8) || (n == 16 && c == 32))) {
    if (n == 4 || n == 16) return std::unexpected(CertError::InvalidNetworkMaskConstraint);
    return std::unexpected(CertError::BadDer);
  }
  bool seen_zero_bit = false;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t address = constraint[i], mask = constraint[n + i];
    // Each mask byte must be ones followed by zeros: 0xf0 gives 4 + 4 = 8, while 0xf4 gives 4 + 2
    // and is refused. Once a byte isn't 0xff, the following ones must be zero, so the mask is one
    // prefix.
    if (std::countl_one(mask) + std::countr_zero(mask) != 8)
      return std::unexpected(CertError::InvalidNetworkMaskConstraint);
    if (seen_zero_bit && mask != 0) return std::unexpected(CertError::InvalidNetworkMaskConstraint);
    if (mask != 0xff) seen_zero_bit = true;
    if (((name[i] ^ address) & mask) != 0) return false;
  }
  return true;
}

enum class NameKind { Dns, Directory, Ip, Unsupported };

struct GeneralName {
  NameKind kind;
  Bytes value;
  unsigned char tag = 0;  // the tag number, for an unsupported kind
};

// Consumes one GeneralName and sorts it by its context tag. Kinds that can't be compared still
// keep their tag number, so that check_in_subtree can tell when a constraint concerns the same
// kind.
Result<GeneralName> read_general_name(DerReader& r) {
  auto tlv = r.read_tlv();
  if (!tlv) return std::unexpected(tlv.error());
  switch (tlv->tag) {
    case 0x82:
      return GeneralName{NameKind::Dns, tlv->value};
    case 0xa4:
      return GeneralName{NameKind::Directory, tlv->value};
    case 0x87:
      return GeneralName{NameKind::Ip, tlv->value};
    case 0xa0:  // otherName
    case 0x81:  // rfc822Name
    case 0xa3:  // x400Address
    case 0xa5:  // ediPartyName
    case 0x86:  // uniformResourceIdentifier
    case 0x88:  // registeredID
      return GeneralName{NameKind::Unsupported, tlv->value,
                         static_cast<unsigned char>(tlv->tag & 0x1f)};
    default:
      return std::unexpected(CertError::BadDer);
  }
}

// The outcome of looking at one name: go on, or stop with a result.
struct Step {
  bool stop = false;
  Result<void> result{};
};

// Visits the alternative names in order and then the subject, as a directory name. The caller
// chooses what running out of names means: an error when searching for a match, success when
// looking for violations. A malformed entry ends the walk with its error, but entries after a stop
// are not read.
template <typename F>
Result<void> iterate_names(std::optional<Bytes> subject, std::optional<Bytes> san,
                           Result<void> if_never_stopped, F&& f) {
  if (san) {
    DerReader r(*san);
    while (!r.at_end()) {
      auto name = read_general_name(r);
      if (!name) return std::unexpected(name.error());
      Step step = f(*name);
      if (step.stop) return step.result;
    }
  }
  if (subject) {
    Step step = f(GeneralName{NameKind::Directory, *subject});
    if (step.stop) return step.result;
  }
  return if_never_stopped;
}

Step stop_with(CertError e) { return Step{true, std::unexpected(e)}; }

// Tests one name against one list of subtrees. A permitted list needs at least one match among the
// subtrees of the name's kind, while an excluded list stops at the first match. A name whose kind
// the list doesn't mention passes.
Step check_in_subtree(const GeneralName& name, bool permitted, std::optional<Bytes> subtrees,
                      NameBudget& budget) {
  if (!subtrees) return {};
  DerReader constraints(*subtrees);
  bool has_match = false, has_mismatch = false;
  while (!constraints.at_end()) {
    // Every subtree costs one comparison, even one of another kind that is then skipped, so the
    // budget bounds the loop's total work. An absent list costs nothing.
    if (budget.comparisons_left == 0)
      return stop_with(CertError::MaximumNameConstraintComparisonsExceeded);
    --budget.comparisons_left;
    auto subtree = constraints.expect(tag::SEQUENCE);
    if (!subtree) return stop_with(subtree.error());
    DerReader in(*subtree);
    auto base = read_general_name(in);
    if (!base) return stop_with(base.error());
    // Only the base is accepted; a subtree that also carries a minimum or maximum is refused.
    if (!in.at_end()) return stop_with(CertError::BadDer);
    Result<bool> matches = false;
    if (name.kind == NameKind::Dns && base->kind == NameKind::Dns) {
      matches = dns_matches(name.value, Role::Constraint, base->value);
    } else if (name.kind == NameKind::Directory && base->kind == NameKind::Directory) {
      // Directory names are not compared: a permitted subtree never
      // matches and an excluded one always does.
      matches = !permitted;
    } else if (name.kind == NameKind::Ip && base->kind == NameKind::Ip) {
      matches = ip_matches_constraint(name.value, base->value);
    } else if (name.kind == NameKind::Unsupported && base->kind == NameKind::Unsupported &&
               name.tag == base->tag) {
      // A constraint on a kind that can't be evaluated counts as violated, whether it permits or
      // excludes.
      matches = std::unexpected(CertError::NameConstraintViolation);
    } else {
      continue;
    }
    if (!matches) return stop_with(matches.error());
    if (permitted) {
      (*matches ? has_match : has_mismatch) = true;
    } else if (*matches) {
      return stop_with(CertError::NameConstraintViolation);
    }
  }
  if (has_mismatch && !has_match) return stop_with(CertError::NameConstraintViolation);
  return {};
}

}  // namespace

bool is_valid_reference_dns_name(std::string_view name) {
  return is_valid_dns_id(Bytes(reinterpret_cast<const unsigned char*>(name.data()), name.size()),
                         Role::Reference, false);
}

Result<bool> dns_presented_matches_reference(Bytes presented, Bytes reference) {
  return dns_matches(presented, Role::Reference, reference);
}

Result<bool> dns_presented_matches_constraint(Bytes presented, Bytes constraint) {
  return dns_matches(presented, Role::Constraint, constraint);
}

Result<void> verify_cert_name(const Cert& cert, const ServerName& name) {
  // An empty DNS name selects the IP check, which looks at the alternative names alone.
  if (name.dns.empty()) {
    const Bytes ip(name.ip);
    return iterate_names(std::nullopt, cert.subject_alt_name,
                         std::unexpected(CertError::CertNotValidForName),
                         [&](const GeneralName& n) -> Step {
                           if (n.kind == NameKind::Ip && ip_matches(n.value, ip))
                             return Step{true, {}};
                           return {};
                         });
  }
  const Bytes dns(reinterpret_cast<const unsigned char*>(name.dns.data()), name.dns.size());
  // With the reference known to be valid, a MalformedDnsIdentifier in the callback can only
  // concern the certificate's name. Such a name is passed over and the search goes on to the next.
  if (!is_valid_dns_id(dns, Role::Reference, false)) return std::unexpected(CertError::BadDer);
  return iterate_names(cert.subject, cert.subject_alt_name,
                       std::unexpected(CertError::CertNotValidForName),
                       [&](const GeneralName& n) -> Step {
                         // The subject arrives as a directory name and is skipped here, so a
                         // common name can't stand in for a DNS alternative name.
                         if (n.kind != NameKind::Dns) return {};
                         auto m = dns_matches(n.value, Role::Reference, dns);
                         if (m && *m) return Step{true, {}};
                         if (!m && m.error() != CertError::MalformedDnsIdentifier)
                           return stop_with(m.error());
                         return {};
                       });
}

Result<void> check_name_constraints(Bytes constraints, const Cert& child, NameBudget& budget) {
  DerReader in(constraints);
  std::optional<Bytes> permitted, excluded;
  // Both lists are optional but ordered. If the excluded list comes first, the permitted one is
  // left unread and the end test below gives BadDer.
  if (in.peek(tag::CONTEXT_0)) {
    auto v = in.expect(tag::CONTEXT_0);
    if (!v) return std::unexpected(v.error());
    permitted = *v;
  }
  if (in.peek(tag::CONTEXT_1)) {
    auto v = in.expect(tag::CONTEXT_1);
    if (!v) return std::unexpected(v.error());
    excluded = *v;
  }
  // Follows the child links down to the server's own certificate, so the constraints bind the
  // whole path below the issuer and not just the next certificate. The same budget runs through
  // all of them.
  for (const Cert* c = &child; c != nullptr; c = c->child) {
    auto checked = iterate_names(c->subject, c->subject_alt_name, Result<void>{},
                                 [&](const GeneralName& name) -> Step {
                                   Step step = check_in_subtree(name, true, permitted, budget);
                                   if (step.stop) return step;
                                   return check_in_subtree(name, false, excluded, budget);
                                 });
    if (!checked) return checked;
  }
  if (!in.at_end()) return std::unexpected(CertError::BadDer);
  return {};
}

// Returns 4 bytes for IPv4 and 16 for IPv6, most significant first, or nullopt when the text is
// neither. A colon anywhere selects IPv6.
std::optional<std::vector<unsigned char>> parse_ip_literal(std::string_view text) {
  const auto ipv4 = [](std::string_view s) -> std::optional<std::vector<unsigned char>> {
    std::vector<unsigned char> out;
    std::size_t at = 0;
    for (int part = 0; part < 4; ++part) {
      if (part > 0) {
        if (at >= s.size() || s[at] != '.') return std::nullopt;
        ++at;
      }
      unsigned value = 0;
      std::size_t digits = 0;
      // Stops after four digits, which bounds value; a four-digit part then fails the range or
      // leading-zero test. "0" is accepted but "01" is not.
      while (at < s.size() && s[at] >= '0' && s[at] <= '9' && digits < 4) {
        value = value * 10 + static_cast<unsigned>(s[at++] - '0');
        ++digits;
      }
      if (digits == 0 || value > 255 || (digits > 1 && s[at - digits] == '0')) return std::nullopt;
      out.push_back(static_cast<unsigned char>(value));
    }
    if (at != s.size()) return std::nullopt;
    return out;
  };
  if (text.find(':') == std::string_view::npos) return ipv4(text);
  // IPv6: groups of up to four hex digits, one "::" at most, and maybe a
  // dotted quad at the end.
  std::vector<unsigned> head, tail;
  // Groups go to head until "::" is met and to tail afterwards, so the gap can be filled once both
  // lengths are known.
  std::vector<unsigned>* groups = &head;
  bool compressed = false;
  std::size_t at = 0;
  if (text.starts_with("::")) {
    compressed = true;
    groups = &tail;
    at = 2;
  } else if (text.starts_with(":")) {
    return std::nullopt;
  }
  std::optional<std::vector<unsigned char>> quad;
  while (at < text.size()) {
    const std::size_t end = text.find(':', at);
    const std::string_view piece = text.substr(at, end == std::string_view::npos ? text.npos
                                                                                 : end - at);
    if (end == std::string_view::npos && piece.find('.') != std::string_view::npos) {
      quad = ipv4(piece);
      if (!quad) return std::nullopt;
      groups->push_back(((*quad)[0] << 8) | (*quad)[1]);
      groups->push_back(((*quad)[2] << 8) | (*quad)[3]);
      at = text.size();
      break;
    }
    if (piece.empty() || piece.size() > 4) return std::nullopt;
    unsigned value = 0;
    for (char ch : piece) {
      const int d = (ch >= '0' && ch <= '9')   ? ch - '0'
                    : (ch >= 'a' && ch <= 'f') ? ch - 'a' + 10
                    : (ch >= 'A' && ch <= 'F') ? ch - 'A' + 10
                                               : -1;
      if (d < 0) return std::nullopt;
      value = value * 16 + static_cast<unsigned>(d);
    }
    groups->push_back(value);
    if (end == std::string_view::npos) {
      at = text.size();
      break;
    }
    at = end + 1;
    // A second colon right after the first marks the gap, and text may end there, as in "1::". A
    // further colon leaves an empty piece, which the next round refuses.
    if (at < text.size() && text[at] == ':') {
      if (compressed) return std::nullopt;
      compressed = true;
      groups = &tail;
      ++at;
    } else if (at == text.size()) {
      return std::nullopt;  // a single trailing colon
    }
  }
  const std::size_t count = head.size() + tail.size();
  // "::" must replace at least one group, so at most seven may be written with it; without it
  // there must be exactly eight.
  if (compressed ? count > 7 : count != 8) return std::nullopt;
  std::vector<unsigned char> out;
  const auto put = [&](unsigned g) {
    out.push_back(static_cast<unsigned char>(g >> 8));
    out.push_back(static_cast<unsigned char>(g & 0xff));
  };
  for (unsigned g : head) put(g);
  for (std::size_t i = count; i < 8; ++i) put(0);
  for (unsigned g : tail) put(g);
  return out;
}

}  // namespace quorrel::x509
