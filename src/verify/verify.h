#pragma once
// Checking the installer bytes against the checksum file's first token.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "errors/setup_error.h"

namespace quorrel {

inline constexpr std::string_view CHECKSUM_EMPTY_TEXT = "checksum file was empty";
inline constexpr std::string_view CHECKSUM_MISMATCH_TEXT =
    "downloaded installer failed checksum verification";

// Whether a character is one of the 25 Unicode White_Space characters.
bool is_unicode_white_space(char32_t c);

// The first run of non-white-space characters of a UTF-8 text, or nullopt
// when there is none. Scans no further than the end of that run.
std::optional<std::string_view> first_checksum_token(std::string_view text);

// The SHA-256 of `bytes` as 64 lower-case hexadecimal characters.
std::string sha256_hex(std::span<const std::uint8_t> bytes);

// Success when the first token, lower-cased, equals the installer's digest
// text; "checksum file was empty" when there is no token (the bytes are then
// not hashed); the mismatch text otherwise. Reads its inputs only.
std::expected<void, SetupError> verify_installer(std::span<const std::uint8_t> installer,
                                                 std::string_view checksum_text);

// The same check with the digest computed elsewhere (while the bytes were
// received): `digest_hex` is asked only after a token was found.
std::expected<void, SetupError> verify_installer_digest(
    std::string_view checksum_text, const std::function<std::string()>& digest_hex);

}  // namespace quorrel
