/*
 * Computes SHA-512 in one call and SHA-256 in steps through libsodium; the constructor starts the
 * SHA-256 state, updates feed it in order and one finish closes it.
 */
#include "crypto/hash.h"

#include <sodium.h>

#include "crypto/secret.h"
#include "crypto/sodium_ready.h"

namespace velmora::crypto {
namespace {

// The class reserves 128 raw bytes for libsodium's state; a larger state would overrun them, so
// the build stops instead.
static_assert(sizeof(crypto_hash_sha256_state) <= 128);

crypto_hash_sha256_state* state_of(unsigned char* raw) { return reinterpret_cast<crypto_hash_sha256_state*>(raw); }

}  // namespace

Sha512Digest sha512(std::string_view data) {
  sodium_ready();
  Sha512Digest out{};
  crypto_hash_sha512(out.data(), reinterpret_cast<const unsigned char*>(data.data()), data.size());
  return out;
}

Sha256::Sha256() {
  sodium_ready();
  crypto_hash_sha256_init(state_of(state_));
}

Sha256::~Sha256() { wipe(state_, sizeof state_); }

Sha256& Sha256::update(std::string_view data) {
  crypto_hash_sha256_update(state_of(state_), reinterpret_cast<const unsigned char*>(data.data()), data.size());
  return *this;
}

Sha256Digest Sha256::finish() {
  Sha256Digest out{};
  crypto_hash_sha256_final(state_of(state_), out.data());
  return out;
}

}  // namespace velmora::crypto
