#pragma once
// Checking the installer against the publisher's minisign signature, with
// OpenSSL's Ed25519.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string_view>

#include "errors/setup_error.h"
#include "signature/minisign.h"

namespace quorrel {

inline constexpr std::string_view SIGNATURE_MISMATCH_TEXT =
    "downloaded installer failed signature verification";

using Blake2b512Digest = std::array<std::uint8_t, 64>;

// Whether `signature` is the publisher's signature of the installer, as
// minisign -V decides it: the key id is the key's, the Ed25519 signature
// holds over the installer's BLAKE2b-512 digest (prehashed) or over the
// installer itself (legacy), and the global signature holds over the
// signature and the trusted comment. `installer_blake2b` is asked only for
// a prehashed signature of the right key.
bool signature_holds(const PublisherKey& key, const MinisignSignature& signature,
                     std::span<const std::uint8_t> installer,
                     const std::function<Blake2b512Digest()>& installer_blake2b);

// The stage's check on the fetched .minisig bytes: success, or the one
// mismatch text for anything that does not verify (malformed, another key,
// a wrong signature or global signature, an unknown algorithm, empty).
std::expected<void, SetupError> verify_installer_signature(
    const PublisherKey& key, std::string_view signature_file,
    std::span<const std::uint8_t> installer,
    const std::function<Blake2b512Digest()>& installer_blake2b);

}  // namespace quorrel
