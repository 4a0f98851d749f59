#include "util/base64.h"

#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <climits>

namespace velmora {
namespace {

std::string encode(std::string_view bytes, int variant) {
  std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), variant);
  out.resize(out.size() - 1);  // drop the terminating zero
  return out;
}

std::optional<std::string> decode(std::string_view text, int variant) {
  std::string out(text.size() * 3 / 4 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &len, &end, variant) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

}  // namespace

std::string base64_encode(std::string_view b) { return encode(b, sodium_base64_VARIANT_ORIGINAL); }
void base64_append(std::string& out, std::string_view bytes) {
  // EVP_EncodeBlock takes an int length; terminal chunks and backlogs are far
  // below it, so this split is only for larger callers.
  constexpr std::size_t kPiece = (INT_MAX / 4) / 3 * 3;
  while (!bytes.empty()) {
    const std::size_t n = std::min(bytes.size(), kPiece);
    const std::size_t at = out.size();
    out.resize(at + (n + 2) / 3 * 4 + 1);  // EVP_EncodeBlock writes a terminating zero
    const int wrote = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + at),
                                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(n));
    out.resize(at + static_cast<std::size_t>(wrote));
    bytes.remove_prefix(n);
  }
}

std::string base64url_encode(std::string_view b) {
  return encode(b, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}
std::optional<std::string> base64_decode(std::string_view t) {
  return decode(t, sodium_base64_VARIANT_ORIGINAL);
}
std::optional<std::string> base64url_decode(std::string_view t) {
  return decode(t, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

}  // namespace velmora
