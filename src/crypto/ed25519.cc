#include "crypto/ed25519.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <sodium.h>

#include <cstring>
#include <mutex>

#include "crypto/sodium_ready.h"
#include "crypto/x25519.h"
#include "util/thread_annotations.h"

namespace velmora::crypto {
namespace {

// The public keys of the last few seeds, each seed known by a tag: its
// BLAKE2b hash keyed with random bytes made once in this process. Neither
// the seed nor anything that signs is kept.
constexpr std::size_t kRememberedKeys = 4;
constexpr std::size_t kTagBytes = 32;

struct RememberedKey {
  std::array<unsigned char, kTagBytes> tag{};
  Ed25519PublicKey public_key{};
  bool used = false;
};

std::mutex g_keys_mu;
std::array<RememberedKey, kRememberedKeys> g_keys GUARDED_BY(g_keys_mu);
std::size_t g_keys_next GUARDED_BY(g_keys_mu) = 0;

std::array<unsigned char, kTagBytes> tag_of(const Ed25519Seed& seed) {
  static const Secret<crypto_generichash_KEYBYTES> tag_key = [] {
    sodium_ready();
    Secret<crypto_generichash_KEYBYTES> k;
    randombytes_buf(k.data(), k.size());
    return k;
  }();
  std::array<unsigned char, kTagBytes> tag{};
  crypto_generichash(tag.data(), tag.size(), seed.data(), seed.size(), tag_key.data(), tag_key.size());
  return tag;
}

}  // namespace

Ed25519PublicKey ed25519_public_key(const Ed25519Seed& seed) {
  const std::array<unsigned char, kTagBytes> tag = tag_of(seed);
  {
    std::lock_guard<std::mutex> lock(g_keys_mu);
    for (const RememberedKey& k : g_keys) {
      if (k.used && equal_bytes(k.tag.data(), tag.data(), tag.size())) return k.public_key;
    }
  }
  const Ed25519PublicKey public_key = ed25519_keypair_from_seed(seed).public_key;
  std::lock_guard<std::mutex> lock(g_keys_mu);
  g_keys[g_keys_next] = RememberedKey{tag, public_key, true};
  g_keys_next = (g_keys_next + 1) % kRememberedKeys;
  return public_key;
}

Ed25519Keypair ed25519_keypair_from_seed(const Ed25519Seed& seed) {
  sodium_ready();
  Ed25519Keypair keys;
  crypto_sign_seed_keypair(keys.public_key.data(), keys.secret_key.data(), seed.data());
  return keys;
}

Ed25519Signature ed25519_sign(const Ed25519Keypair& keys, std::string_view message) {
  sodium_ready();
  Ed25519Signature sig{};
  crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       keys.secret_key.data());
  return sig;
}

Ed25519Signer::Ed25519Signer(const Ed25519Seed& seed) {
  // OpenSSL would derive the public key from the seed once more with its
  // slower base-point multiplication; the key is made from both halves, the
  // public one as this process derived it before.
  public_key_ = ed25519_public_key(seed);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "ED25519", nullptr);
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PRIV_KEY, const_cast<unsigned char*>(seed.data()), 32),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, public_key_.data(), public_key_.size()),
      OSSL_PARAM_construct_end()};
  if (ctx == nullptr || EVP_PKEY_fromdata_init(ctx) != 1 || EVP_PKEY_fromdata(ctx, &key_, EVP_PKEY_KEYPAIR, params) != 1) {
    EVP_PKEY_free(key_);
    key_ = nullptr;
  }
  EVP_PKEY_CTX_free(ctx);
}

Ed25519Signer::~Ed25519Signer() { EVP_PKEY_free(key_); }

Ed25519Signature Ed25519Signer::sign(std::string_view message) const {
  Ed25519Signature sig{};
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::size_t len = sig.size();
  if (ctx == nullptr || EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_) != 1 ||
      EVP_DigestSign(ctx, sig.data(), &len, reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
    sig.fill(0);  // no signature verifies as all zeros
  }
  EVP_MD_CTX_free(ctx);
  return sig;
}

bool ed25519_verify(const Ed25519PublicKey& public_key, std::string_view message, const Ed25519Signature& signature) {
  sodium_ready();
  return crypto_sign_verify_detached(signature.data(), reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), public_key.data()) == 0;
}

std::optional<X25519PublicKey> ed25519_public_to_x25519(const Ed25519PublicKey& public_key) {
  sodium_ready();
  X25519PublicKey u{};
  if (crypto_sign_ed25519_pk_to_curve25519(u.data(), public_key.data()) != 0) return std::nullopt;
  return u;
}

X25519Scalar ed25519_seed_to_x25519(const Ed25519Seed& seed) {
  // libsodium takes the expanded key but reads only its seed half (SHA-512
  // of it, clamped), so the public half needs no derivation here.
  sodium_ready();
  Secret<64> secret_key;
  std::memcpy(secret_key.data(), seed.data(), seed.size());
  X25519Scalar scalar;
  crypto_sign_ed25519_sk_to_curve25519(scalar.data(), secret_key.data());
  return scalar;
}

std::optional<Secret<32>> x25519(const X25519Scalar& scalar, const X25519PublicKey& u) {
  sodium_ready();
  Secret<32> shared;
  // libsodium answers -1 for an all-zero result; the buffer is wiped then.
  if (crypto_scalarmult(shared.data(), scalar.data(), u.data()) != 0 || shared.is_zero()) return std::nullopt;
  return shared;
}

X25519PublicKey x25519_public(const X25519Scalar& scalar) {
  sodium_ready();
  X25519PublicKey pk{};
  crypto_scalarmult_base(pk.data(), scalar.data());
  return pk;
}

}  // namespace velmora::crypto
