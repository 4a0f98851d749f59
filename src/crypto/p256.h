// P-256 (secp256r1) keys and ECDH through OpenSSL 3's EVP interface, for web
// push (RFC 8291): the phone's subscription key is an uncompressed point, the
// app's side a fresh key per message or its stored VAPID key.
//
// ES256 signatures (the VAPID authorisation, RFC 8292): ECDSA over P-256
// with SHA-256 and deterministic nonces (RFC 6979), which OpenSSL 3.0 lacks,
// through libgcrypt's "rfc6979" flag, in the 64-byte r || s form JWS wants.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/secret.h"

namespace velmora::crypto {

// An uncompressed point: 0x04, then x and y, 32 bytes each.
inline constexpr std::size_t kP256PointBytes = 65;

class P256Key {
 public:
  // A fresh key from OpenSSL's random source, or none when OpenSSL fails.
  static std::optional<P256Key> generate();
  // The key of a 32-byte big-endian private scalar, or none when the bytes
  // are no scalar in [1, n-1].
  static std::optional<P256Key> from_private(const Secret<32>& scalar);

  P256Key(P256Key&&) noexcept;
  P256Key& operator=(P256Key&&) noexcept;
  ~P256Key();

  // The public point, uncompressed (65 bytes).
  const std::string& public_point() const { return public_point_; }
  // The private scalar, 32 bytes big-endian.
  Secret<32> private_scalar() const;

  // The ECDH shared secret (the x coordinate, 32 bytes) with the peer's
  // uncompressed public point, or none when the bytes are no point of the
  // curve.
  std::optional<Secret<32>> ecdh(std::string_view peer_point) const;

 private:
  struct Impl;
  explicit P256Key(std::unique_ptr<Impl> impl, std::string public_point);
  std::unique_ptr<Impl> impl_;
  std::string public_point_;
};

// An ES256 signature: r then s, 32 bytes each, big-endian.
using Es256Signature = std::array<unsigned char, 64>;

// The RFC 6979 signature of SHA-256(`message`) under the private scalar
// `scalar` (a scalar in [1, n-1]); none for another scalar or when
// libgcrypt fails.
std::optional<Es256Signature> es256_sign(const Secret<32>& scalar, std::string_view message);

// Whether `signature` is valid for `message` under the uncompressed public
// point `public_point` (through OpenSSL).
bool es256_verify(std::string_view public_point, std::string_view message, const Es256Signature& signature);

}  // namespace velmora::crypto
