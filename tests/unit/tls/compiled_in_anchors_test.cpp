// The compiled-in anchors are generated from the root certificates: each must
// be exactly what the certificate checks read from its certificate, or a
// server whose chain ends at that root would be refused (or accepted under
// another root's key).
#include <gtest/gtest.h>

#include <algorithm>

#include "tls/trust_anchors.h"
#include "x509/path.h"

namespace quorrel {
namespace {

bool same_bytes(x509::Bytes a, x509::Bytes b) { return std::ranges::equal(a, b); }

TEST(CompiledInAnchors, EachIsWhatTheChecksReadFromItsCertificate) {
  const auto anchors = compiled_in_anchors();
  const auto roots = public_trust_anchors();
  ASSERT_EQ(anchors.size(), roots.size());
  for (std::size_t i = 0; i < roots.size(); ++i) {
    SCOPED_TRACE(i);
    auto read = x509::trust_anchor_from_cert(x509::Bytes(roots[i].der, roots[i].size));
    ASSERT_TRUE(read);
    EXPECT_TRUE(same_bytes(anchors[i].subject, read->subject));
    EXPECT_TRUE(same_bytes(anchors[i].spki, read->spki));
    ASSERT_EQ(anchors[i].name_constraints.has_value(), read->name_constraints.has_value());
    if (read->name_constraints) {
      EXPECT_TRUE(same_bytes(*anchors[i].name_constraints, *read->name_constraints));
    }
  }
}

}  // namespace
}  // namespace quorrel
