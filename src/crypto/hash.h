// SHA-512 and an incremental SHA-256 (FIPS 180-4) through libsodium. The
// one-shot SHA-256 is util/digest's; the incremental one is for digests
// over secrets (a shared secret between two labels), whose state is wiped
// when it goes, so no concatenated copy of the secret is ever made.
#pragma once

#include <array>
#include <string_view>

namespace velmora::crypto {

using Sha256Digest = std::array<unsigned char, 32>;
using Sha512Digest = std::array<unsigned char, 64>;

Sha512Digest sha512(std::string_view data);

class Sha256 {
 public:
  Sha256();
  ~Sha256();  // wipes the state
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  Sha256& update(std::string_view data);
  // The digest of everything given so far; the object is spent afterwards.
  Sha256Digest finish();

 private:
  alignas(64) unsigned char state_[128];  // crypto_hash_sha256_state, kept opaque here
};

}  // namespace velmora::crypto
