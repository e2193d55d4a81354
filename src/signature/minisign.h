#pragma once
// The publisher's key and signature files in minisign's format, read into
// their parts. Pure: no cryptography here (see signature_check.h).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorrel {

using KeyId = std::array<std::uint8_t, 8>;

// A minisign public key: the key id and the 32-byte Ed25519 key.
struct PublisherKey {
  KeyId id{};
  std::array<std::uint8_t, 32> ed25519{};
};

// What the signature line says was signed: the BLAKE2b-512 digest of the
// file ("ED", minisign's default since 0.11) or the file itself ("Ed").
enum class SignedForm { Prehashed, Legacy };

// The four lines of a .minisig file, decoded.
struct MinisignSignature {
  SignedForm form = SignedForm::Prehashed;
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  // The text after "trusted comment: ", as signed by the global signature.
  std::string trusted_comment;
  // Ed25519 over `signature` followed by `trusted_comment`.
  std::array<std::uint8_t, 64> global_signature{};
};

// The base64 line of a public key file: "Ed", key id, key (42 bytes). Any
// other length, alphabet or algorithm gives nullopt.
std::optional<PublisherKey> parse_public_key_line(std::string_view base64);

// A whole public key file as `minisign -G` writes it: an "untrusted
// comment: " line, then the base64 line.
std::optional<PublisherKey> parse_public_key_file(std::string_view text);

// A whole .minisig file: an "untrusted comment: " line, the signature line
// (algorithm, key id, signature), a "trusted comment: " line and the global
// signature line; anything after the fourth line is ignored. Lines end at
// a line feed; a carriage return ends a line's text as minisign reads it.
// Anything malformed, an unknown algorithm included, gives nullopt.
std::optional<MinisignSignature> parse_signature_file(std::string_view text);

// The key id as minisign prints it: 16 upper-case hexadecimal digits of the
// id read as a little-endian number.
std::string key_id_text(const KeyId& id);

}  // namespace quorrel
