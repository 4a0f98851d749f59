/*
 * Encrypts and authenticates byte strings with AES-GCM, and undoes it. Sealing feeds the
 * associated data, then the body, and puts the tag behind the ciphertext. Opening takes the tag
 * off the end, decrypts over the ciphertext and reports success only once the tag has checked. The
 * copying open runs the in-place one on a copy of its own, so both accept and refuse the same
 * input. Calls share nothing but the two fetched ciphers.
 */
#include "crypto/aes_gcm.h"

#include <openssl/evp.h>

#include <climits>
#include <cstring>
#include <memory>

#include "crypto/secret.h"
#include "util/read_padding.h"

namespace velmora::crypto {
namespace {

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// Fetched once: an implicit fetch on every call costs more than sealing a
// small blob.
const EVP_CIPHER* cipher_for(std::size_t key_size) {
  // Both ciphers are fetched on the first call, whichever size it asks for, and kept for the life
  // of the process. A failed fetch leaves a null pointer, which callers treat like an unsupported
  // key size.
  static EVP_CIPHER* const aes128 = EVP_CIPHER_fetch(nullptr, "AES-128-GCM", nullptr);
  static EVP_CIPHER* const aes256 = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  if (key_size == 16) return aes128;
  if (key_size == 32) return aes256;
  return nullptr;
}

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// EVP's update takes an int length; larger inputs go in pieces.
bool update_in_pieces(EVP_CIPHER_CTX* ctx, bool encrypt, unsigned char* out, std::string_view in) {
  // 2^30 fits an int. An input of 2.5 * 2^30 bytes goes in as two full pieces and one of 2^29.
  constexpr std::size_t kPiece = 1u << 30;
  while (!in.empty()) {
    const std::size_t n = std::min(in.size(), kPiece);
    int wrote = 0;
    const int ok = encrypt ? EVP_EncryptUpdate(ctx, out, &wrote, bytes(in), static_cast<int>(n))
                           : EVP_DecryptUpdate(ctx, out, &wrote, bytes(in), static_cast<int>(n));
    // GCM works as a stream cipher: an update writes as many bytes as it reads, which is why `out`
    // and `in` can both move on by n.
    if (ok != 1 || static_cast<std::size_t>(wrote) != n) return false;
    out += n;
    in.remove_prefix(n);
  }
  return true;
}

bool add_aad(EVP_CIPHER_CTX* ctx, bool encrypt, std::string_view aad) {
  // The null output pointer below is what tells EVP that these bytes are associated data. They
  // have to go in before the first byte of the body.
  if (aad.empty()) return true;
  if (aad.size() > INT_MAX) return false;
  int ignored = 0;
  return (encrypt ? EVP_EncryptUpdate(ctx, nullptr, &ignored, bytes(aad), static_cast<int>(aad.size()))
                  : EVP_DecryptUpdate(ctx, nullptr, &ignored, bytes(aad), static_cast<int>(aad.size()))) == 1;
}

}  // namespace

std::optional<std::string> aes_gcm_seal(std::string_view key, std::string_view nonce, std::string_view plaintext,
                                        std::string_view aad) {
  const EVP_CIPHER* cipher = cipher_for(key.size());
  // The init call below gets no nonce length and reads 12 bytes, EVP's default for GCM, so another
  // length must be stopped here.
  if (cipher == nullptr || nonce.size() != kGcmNonceBytes || plaintext.size() > kGcmMaxPlaintext) return std::nullopt;
  const std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_EncryptInit_ex2(ctx.get(), cipher, bytes(key), bytes(nonce), nullptr) != 1 ||
      !add_aad(ctx.get(), true, aad)) {
    return std::nullopt;
  }
  std::string out(plaintext.size() + kGcmTagBytes, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  int tail = 0;
  // The tag can be read only after the final call. That call writes no bytes in GCM, so pointing
  // it at the tag's place does no harm.
  if (!update_in_pieces(ctx.get(), true, o, plaintext) ||
      EVP_EncryptFinal_ex(ctx.get(), o + plaintext.size(), &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kGcmTagBytes, o + plaintext.size()) != 1) {
    return std::nullopt;
  }
  return out;
}

std::optional<std::string> aes_gcm_open(std::string_view key, std::string_view nonce, std::string_view sealed,
                                        std::string_view aad) {
  std::string out;
  // Reserved before the copy, so the buffer has room for the plaintext and the padding behind it.
  out.reserve(sealed.size() + kReadPadding);
  out.assign(sealed);
  if (!aes_gcm_open_in_place(key, nonce, out, aad)) return std::nullopt;
  return out;
}

bool aes_gcm_open_in_place(std::string_view key, std::string_view nonce, std::string& sealed, std::string_view aad) {
  const EVP_CIPHER* cipher = cipher_for(key.size());
  if (cipher == nullptr || nonce.size() != kGcmNonceBytes || sealed.size() < kGcmTagBytes) {
    wipe(sealed);
    return false;
  }
  // With 20 sealed bytes the body is 4 and the tag is bytes 4 to 19. With exactly 16 the body is
  // empty and only the tag is checked.
  const std::size_t body = sealed.size() - kGcmTagBytes;
  unsigned char tag[kGcmTagBytes];
  std::memcpy(tag, sealed.data() + body, kGcmTagBytes);
  const std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  // EVP decrypts where the input stands when the two are the same bytes.
  auto* o = reinterpret_cast<unsigned char*>(sealed.data());
  int tail = 0;
  // The updates write plaintext before anything is proven. The final call compares the tag, so the
  // tag must be set before it.
  if (!ctx || EVP_DecryptInit_ex2(ctx.get(), cipher, bytes(key), bytes(nonce), nullptr) != 1 ||
      !add_aad(ctx.get(), false, aad) || !update_in_pieces(ctx.get(), false, o, std::string_view(sealed.data(), body)) ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kGcmTagBytes, tag) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), o + body, &tail) != 1) {
    // Nothing of an unauthenticated plaintext leaves this function.
    wipe(sealed);
    return false;
  }
  // The tag's bytes give way to the zeros a JSON reader may read past the end.
  sealed.resize(body);
  leave_read_padding(sealed);
  return true;
}

}  // namespace velmora::crypto
