// The minisign key and signature file parsers, and the signature check, on
// arbitrary bytes.
//
// Whatever parses is written out again in minisign's own layout and must
// parse to the same parts (the untrusted comment aside, which is not kept).
// The check of anything parsed against a fixed key must fail with the one
// mismatch text: no input forges a signature, and none crashes the check.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "signature/minisign.h"
#include "signature/signature_check.h"
#include "verify/blake2b.h"

namespace {

std::string base64(std::span<const std::uint8_t> bytes) {
  static constexpr char ALPHABET[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = std::uint32_t(bytes[i]) << 16;
    if (n > 1) group |= std::uint32_t(bytes[i + 1]) << 8;
    if (n > 2) group |= bytes[i + 2];
    for (std::size_t k = 0; k < 4; ++k) {
      out += k <= n ? ALPHABET[(group >> (18 - 6 * k)) & 63] : '=';
    }
  }
  return out;
}

template <std::size_t N>
std::string join(std::string_view head, const std::array<std::uint8_t, N>& tail, std::size_t from) {
  std::string raw(head);
  raw.append(reinterpret_cast<const char*>(tail.data()) + from, N - from);
  return raw;
}

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto key = quorrel::parse_public_key_file(text)) {
    std::string raw = "Ed";
    raw.append(reinterpret_cast<const char*>(key->id.data()), key->id.size());
    raw.append(reinterpret_cast<const char*>(key->ed25519.data()), key->ed25519.size());
    const std::string line = base64(bytes_of(raw));
    FUZZ_CHECK(line.size() == 56);
    const auto again = quorrel::parse_public_key_file("untrusted comment: x\n" + line + "\n");
    FUZZ_CHECK(again && again->id == key->id && again->ed25519 == key->ed25519);
    FUZZ_CHECK(quorrel::key_id_text(key->id).size() == 16);
  }

  auto signature = quorrel::parse_signature_file(text);
  if (signature) {
    const char* algorithm = signature->form == quorrel::SignedForm::Prehashed ? "ED" : "Ed";
    std::string raw = algorithm;
    raw.append(reinterpret_cast<const char*>(signature->key_id.data()), signature->key_id.size());
    raw.append(reinterpret_cast<const char*>(signature->signature.data()),
               signature->signature.size());
    const std::string rebuilt = "untrusted comment: x\n" + base64(bytes_of(raw)) +
                                "\ntrusted comment: " + signature->trusted_comment + "\n" +
                                base64(signature->global_signature) + "\n";
    const auto again = quorrel::parse_signature_file(rebuilt);
    FUZZ_CHECK(again && again->form == signature->form && again->key_id == signature->key_id &&
               again->signature == signature->signature &&
               again->trusted_comment == signature->trusted_comment &&
               again->global_signature == signature->global_signature);
    // The trusted comment is one line's text.
    FUZZ_CHECK(signature->trusted_comment.find_first_of("\r\n") == std::string::npos);
  }

  // A fixed key (the base point's encoding is a valid Ed25519 key) with the
  // signature's own key id, so that the Ed25519 checks themselves are
  // reached.
  quorrel::PublisherKey key;
  key.ed25519[0] = 0x58;
  for (std::size_t i = 1; i < key.ed25519.size(); ++i) key.ed25519[i] = 0x66;
  if (signature) key.id = signature->key_id;
  const auto installer = std::span<const std::uint8_t>(data, size / 2);
  const auto result = quorrel::verify_installer_signature(
      key, text, installer, [&] { return quorrel::blake2b512(installer); });
  FUZZ_CHECK(!result && result.error().text == quorrel::SIGNATURE_MISMATCH_TEXT);
  return 0;
}
