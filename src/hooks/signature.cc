#include "hooks/signature.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdlib>

#include "util/random.h"

namespace velmora {
namespace {

constexpr std::size_t kMinNonceChars = 32;
constexpr std::size_t kMaxNonceChars = 128;

bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string nonce_message(std::string_view nonce, std::string_view body) {
  std::string message;
  message.reserve(nonce.size() + 1 + body.size());
  message.append(nonce);
  message += '\n';
  message.append(body);
  return message;
}

}  // namespace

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
  return same_text(sig, hmac_sha256_hex(key, body));
}

std::string new_request_nonce() { return random_hex_id(); }

bool is_valid_nonce(std::string_view nonce) {
  if (nonce.size() < kMinNonceChars || nonce.size() > kMaxNonceChars) return false;
  for (const char c : nonce) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string answer_signature(std::string_view key, std::string_view nonce, std::string_view body) {
  return hmac_sha256_hex(key, nonce_message(nonce, body));
}

bool answer_signature_matches(std::string_view key, std::string_view nonce, std::string_view body,
                              std::string_view sig) {
  if (!is_valid_nonce(nonce)) return false;
  return same_text(sig, answer_signature(key, nonce, body));
}

}  // namespace velmora
