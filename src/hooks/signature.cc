#include "hooks/signature.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdlib>

#include "util/random.h"

namespace velmora {

std::string hmac_sha256_hex(std::string_view key, std::string_view message) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // A non-null key pointer even for the empty key: OpenSSL treats a null key
  // as "reuse the previous one".
  static const unsigned char kEmpty = 0;
  const void* key_ptr = key.empty() ? &kEmpty : static_cast<const void*>(key.data());
  if (HMAC(EVP_sha256(), key_ptr, static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest,
           &len) == nullptr) {
    // Only an allocation failure inside OpenSSL gets here; no answer could be
    // signed or checked, and carrying on unsigned would be worse.
    std::abort();
  }
  return to_hex(std::string_view(reinterpret_cast<const char*>(digest), len));
}

bool signature_matches(std::string_view key, std::string_view body, std::string_view sig) {
  const std::string expected = hmac_sha256_hex(key, body);
  if (sig.size() != expected.size()) return false;
  return CRYPTO_memcmp(sig.data(), expected.data(), expected.size()) == 0;
}

}  // namespace velmora
