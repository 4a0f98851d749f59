/*
 * Derives key bytes from a secret with HKDF-SHA-256 by handing OpenSSL one parameter block and one
 * output buffer, which is wiped if the derivation fails.
 */
#include "crypto/hkdf.h"

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <memory>

#include "crypto/secret.h"

namespace velmora::crypto {
namespace {

struct KdfFree {
  void operator()(EVP_KDF* k) const { EVP_KDF_free(k); }
  void operator()(EVP_KDF_CTX* c) const { EVP_KDF_CTX_free(c); }
};

}  // namespace

std::optional<std::string> hkdf_sha256(std::string_view ikm, std::string_view salt, std::string_view info,
                                       std::size_t length) {
  // HKDF counts its 32-byte output blocks in a single byte, so 255 blocks are the limit: 8160
  // bytes pass and 8161 do not.
  if (length == 0 || length > 255 * 32) return std::nullopt;
  const std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr));
  if (!kdf) return std::nullopt;
  const std::unique_ptr<EVP_KDF_CTX, KdfFree> ctx(EVP_KDF_CTX_new(kdf.get()));
  if (!ctx) return std::nullopt;
  // OpenSSL takes the byte strings without changing them; the casts only
  // meet its parameter type.
  char digest[] = "SHA256";
  // The entries point at `digest` and at the caller's bytes without copying them, so these must
  // live until the derive call returns. No mode is given, which leaves OpenSSL's default of
  // extract, then expand.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char*>(ikm.data()), ikm.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.data()), salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size()),
      OSSL_PARAM_construct_end(),
  };
  std::string out(length, '\0');
  if (EVP_KDF_derive(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), out.size(), params) != 1) {
    wipe(out);
    return std::nullopt;
  }
  return out;
}

}  // namespace velmora::crypto
