// X25519 key agreement (RFC 7748) through libsodium.
#pragma once

#include <optional>

#include "crypto/ed25519.h"

namespace velmora::crypto {

// X25519(scalar, u). None when the result is all zeros, which a peer key of
// small order gives: that is an error, never a key of zeros.
std::optional<Secret<32>> x25519(const X25519Scalar& scalar, const X25519PublicKey& u);

// X25519(scalar, 9): the public key of a scalar.
X25519PublicKey x25519_public(const X25519Scalar& scalar);

}  // namespace velmora::crypto
