#include "crypto/ed25519.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <sodium.h>

#include "crypto/sodium_ready.h"
#include "crypto/x25519.h"

namespace velmora::crypto {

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
  // slower base-point multiplication; libsodium's key pair hands it over, so
  // the key is made from both halves.
  const Ed25519Keypair keys = ed25519_keypair_from_seed(seed);
  public_key_ = keys.public_key;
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
  // libsodium takes the expanded key; the scalar is made from its seed half.
  const Ed25519Keypair keys = ed25519_keypair_from_seed(seed);
  X25519Scalar scalar;
  crypto_sign_ed25519_sk_to_curve25519(scalar.data(), keys.secret_key.data());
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
