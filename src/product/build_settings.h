#pragma once
// The values fixed when the program is built; nothing is read at run time.

#include <string_view>

namespace quorrel {

// Absolute https URL of the release files, without a trailing slash.
extern const std::string_view RELEASE_BASE_URL;

// PEM certificates trusted beside the public roots; empty in the product.
extern const std::string_view EXTRA_TRUST_ANCHORS_PEM;

// The publisher's minisign public key, its base64 line (checked when the
// build was configured); empty when installers are not signature-checked.
extern const std::string_view PUBLISHER_KEY_BASE64;

}  // namespace quorrel
