// Ed25519 signatures (RFC 8032) through libsodium, and the way from an
// Ed25519 identity to X25519 (RFC 7748) for key agreement: the secret scalar
// from SHA-512 of the seed, the public point in its Montgomery form.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "crypto/secret.h"

struct evp_pkey_st;  // OpenSSL's EVP_PKEY

namespace velmora::crypto {

using Ed25519Seed = Secret<32>;
using Ed25519PublicKey = std::array<unsigned char, 32>;
using Ed25519Signature = std::array<unsigned char, 64>;
using X25519PublicKey = std::array<unsigned char, 32>;
using X25519Scalar = Secret<32>;

struct Ed25519Keypair {
  Ed25519PublicKey public_key{};
  Secret<64> secret_key;  // libsodium's form: the seed, then the public key
};

// The key pair RFC 8032 derives from a 32-byte seed. Never fails.
Ed25519Keypair ed25519_keypair_from_seed(const Ed25519Seed& seed);

// The public half of the key pair of `seed`, as the key pair gives it. Each
// seed's is derived once: the last few are remembered, their seeds known by
// a keyed hash (nothing that signs is kept).
Ed25519PublicKey ed25519_public_key(const Ed25519Seed& seed);

// The deterministic signature of `message`.
Ed25519Signature ed25519_sign(const Ed25519Keypair& keys, std::string_view message);

// A signing key for large messages: the same key pair and the same
// signatures (RFC 8032 is deterministic), through OpenSSL, whose SHA-512
// hashes the message's two passes faster than libsodium's. The private key
// lives inside OpenSSL, which wipes it when the signer goes.
class Ed25519Signer {
 public:
  explicit Ed25519Signer(const Ed25519Seed& seed);
  ~Ed25519Signer();
  Ed25519Signer(const Ed25519Signer&) = delete;
  Ed25519Signer& operator=(const Ed25519Signer&) = delete;

  // False when OpenSSL could not make the key (out of memory).
  bool ok() const { return key_ != nullptr; }
  const Ed25519PublicKey& public_key() const { return public_key_; }
  // The signature of `message`; only when ok().
  Ed25519Signature sign(std::string_view message) const;

 private:
  ::evp_pkey_st* key_ = nullptr;
  Ed25519PublicKey public_key_{};
};

// True when `signature` is valid for `message` under `public_key`; false also
// for a key that is no canonical point or one of small order.
bool ed25519_verify(const Ed25519PublicKey& public_key, std::string_view message, const Ed25519Signature& signature);

// The X25519 public key (u = (1 + y) / (1 - y)) of an Ed25519 public key, or
// none when the bytes are no point, or a point of small order or outside the
// main subgroup.
std::optional<X25519PublicKey> ed25519_public_to_x25519(const Ed25519PublicKey& public_key);

// The X25519 scalar of an Ed25519 seed: the first half of SHA-512(seed),
// clamped as RFC 7748 prescribes.
X25519Scalar ed25519_seed_to_x25519(const Ed25519Seed& seed);

}  // namespace velmora::crypto
