/*
 * Hashes in a single call through OpenSSL's EVP interface; the hexadecimal form is the raw digest
 * passed through to_hex.
 */
#include "util/digest.h"

#include <openssl/evp.h>

#include "util/random.h"

namespace velmora {

std::string sha256(std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out, &len, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(out), len);
}

std::string sha256_hex(std::string_view data) { return to_hex(sha256(data)); }

}  // namespace velmora
