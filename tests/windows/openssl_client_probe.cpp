// Links the program's own OpenSSL (the prefix's client-only libraries, as the
// product does) and checks it against published test vectors: the key
// exchange's public keys and shared secrets (RFC 7748, section 6), which that
// build computes by the ladder instead of the fixed-base tables, and an
// Ed25519 verification (RFC 8032, section 7.1, test 1); and that the code cut
// off there fails instead of running: Ed25519 signing and RSA key generation.
// Exit status 0 when every check holds; each failure is named on stderr.
#include <openssl/evp.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

int failures = 0;

void check(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "openssl_client_probe: %s\n", what);
    ++failures;
  }
}

std::vector<unsigned char> hex(const std::string& text) {
  std::vector<unsigned char> bytes;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    bytes.push_back(static_cast<unsigned char>(std::stoi(text.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

EVP_PKEY* private_key(const char* name, const std::vector<unsigned char>& bytes) {
  return EVP_PKEY_new_raw_private_key_ex(nullptr, name, nullptr, bytes.data(), bytes.size());
}

std::vector<unsigned char> public_of(EVP_PKEY* key) {
  std::vector<unsigned char> out(64);
  std::size_t size = out.size();
  if (key == nullptr || EVP_PKEY_get_raw_public_key(key, out.data(), &size) <= 0) return {};
  out.resize(size);
  return out;
}

std::vector<unsigned char> shared_secret(EVP_PKEY* own, EVP_PKEY* peer) {
  std::vector<unsigned char> out(64);
  std::size_t size = out.size();
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_pkey(nullptr, own, nullptr);
  const bool derived = context != nullptr && EVP_PKEY_derive_init(context) > 0 &&
                       EVP_PKEY_derive_set_peer(context, peer) > 0 &&
                       EVP_PKEY_derive(context, out.data(), &size) > 0;
  EVP_PKEY_CTX_free(context);
  if (!derived) return {};
  out.resize(size);
  return out;
}

struct Exchange {
  const char* name;
  const char* alice_private;
  const char* alice_public;
  const char* bob_private;
  const char* bob_public;
  const char* shared;  // nullptr: the build offers no such key exchange
};

void check_exchange(const Exchange& e) {
  EVP_PKEY* alice = private_key(e.name, hex(e.alice_private));
  EVP_PKEY* bob = private_key(e.name, hex(e.bob_private));
  const std::string label(e.name);
  check(public_of(alice) == hex(e.alice_public), (label + ": Alice's public key").c_str());
  check(public_of(bob) == hex(e.bob_public), (label + ": Bob's public key").c_str());
  if (e.shared != nullptr) {
    check(shared_secret(alice, bob) == hex(e.shared), (label + ": the shared secret").c_str());
  }

  // A generated key's public half is the one its private half gives.
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, e.name, nullptr);
  EVP_PKEY* generated = nullptr;
  check(context != nullptr && EVP_PKEY_keygen_init(context) > 0 &&
            EVP_PKEY_keygen(context, &generated) > 0,
        (label + ": key generation").c_str());
  if (generated != nullptr) {
    std::vector<unsigned char> secret(64);
    std::size_t size = secret.size();
    EVP_PKEY_get_raw_private_key(generated, secret.data(), &size);
    secret.resize(size);
    EVP_PKEY* again = private_key(e.name, secret);
    check(!public_of(generated).empty() && public_of(generated) == public_of(again),
          (label + ": a generated key's public half").c_str());
    EVP_PKEY_free(again);
  }
  EVP_PKEY_free(generated);
  EVP_PKEY_CTX_free(context);
  EVP_PKEY_free(alice);
  EVP_PKEY_free(bob);
}

}  // namespace

int main() {
  const Exchange exchanges[] = {
      {"X25519",
       "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
       "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a",
       "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb",
       "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f",
       "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"},
      {"X448",
       "9a8f4925d1519f5775cf46b04b5800d4ee9ee8bae8bc5565d498c28dd9c9baf5"
       "74a9419744897391006382a6f127ab1d9ac2d8c0a598726b",
       "9b08f7cc31b7e3e67d22d5aea121074a273bd2b83de09c63faa73d2c22c5d9bb"
       "c836647241d953d40c5b12da88120d53177f80e532c41fa0",
       "1c306a7ac2a0e2e0990b294470cba339e6453772b075811d8fad0d1d6927c120"
       "bb5ee8972b0d3e21374c9c921b09d1b0366f10b65173992d",
       "3eb7a829b0cd20f5bcfc0b599b6feccf6da4627107bdb0d4f345b43027d8b972"
       "fc3e34fb4232a13ca706dcb57aec3dae07bdc1c67bf33609",
       // The provider offers no X448 key exchange (the program's groups
       // are X25519, P-256 and P-384); its keys are still made.
       nullptr},
  };
  for (const Exchange& e : exchanges) check_exchange(e);

  // RFC 8032, section 7.1, test 1: the empty message.
  const std::vector<unsigned char> ed_secret =
      hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  const std::vector<unsigned char> ed_public =
      hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  const std::vector<unsigned char> ed_signature =
      hex("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
          "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
  EVP_PKEY* verifier =
      EVP_PKEY_new_raw_public_key_ex(nullptr, "ED25519", nullptr, ed_public.data(), ed_public.size());
  EVP_MD_CTX* verify = EVP_MD_CTX_new();
  check(verifier != nullptr && EVP_DigestVerifyInit_ex(verify, nullptr, nullptr, nullptr, nullptr,
                                                       verifier, nullptr) > 0 &&
            EVP_DigestVerify(verify, ed_signature.data(), ed_signature.size(),
                             reinterpret_cast<const unsigned char*>(""), 0) == 1,
        "ED25519: the RFC's signature does not verify");
  EVP_MD_CTX_free(verify);
  EVP_PKEY_free(verifier);

  // What only a signer reaches is cut off: it fails, it computes nothing.
  EVP_PKEY* signer = private_key("ED25519", ed_secret);
  bool signed_anything = false;
  if (signer != nullptr) {
    EVP_MD_CTX* sign = EVP_MD_CTX_new();
    unsigned char signature[64];
    std::size_t size = sizeof signature;
    signed_anything = EVP_DigestSignInit_ex(sign, nullptr, nullptr, nullptr, nullptr, signer,
                                            nullptr) > 0 &&
                      EVP_DigestSign(sign, signature, &size,
                                     reinterpret_cast<const unsigned char*>(""), 0) > 0;
    EVP_MD_CTX_free(sign);
  }
  check(!signed_anything, "ED25519: signing is not cut off");
  EVP_PKEY_free(signer);

  EVP_PKEY_CTX* rsa = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY* rsa_key = nullptr;
  check(!(rsa != nullptr && EVP_PKEY_keygen_init(rsa) > 0 && EVP_PKEY_keygen(rsa, &rsa_key) > 0),
        "RSA: key generation is not cut off");
  EVP_PKEY_free(rsa_key);
  EVP_PKEY_CTX_free(rsa);

  return failures == 0 ? 0 : 1;
}
