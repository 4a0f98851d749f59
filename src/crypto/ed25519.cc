#include "crypto/ed25519.h"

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
