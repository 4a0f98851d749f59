#include "util/base64.h"

#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <climits>

namespace velmora {
namespace {

int variant_of(Base64Form form) {
  switch (form) {
    case Base64Form::kStandard: return sodium_base64_VARIANT_ORIGINAL;
    case Base64Form::kStandardUnpadded: return sodium_base64_VARIANT_ORIGINAL_NO_PADDING;
    case Base64Form::kUrlSafe: return sodium_base64_VARIANT_URLSAFE;
    case Base64Form::kUrlSafeUnpadded: return sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  }
  return sodium_base64_VARIANT_ORIGINAL;
}

// libsodium already refuses foreign characters, wrong padding and set
// leftover bits; it stops early at the first byte it cannot use, so the end
// pointer must reach the end of the text.
bool decode_into(std::string_view text, int variant, unsigned char* out, std::size_t cap, std::size_t* len) {
  const char* end = nullptr;
  return sodium_base642bin(out, cap, text.data(), text.size(), nullptr, len, &end, variant) == 0 &&
         end == text.data() + text.size();
}

// The value of each standard symbol, 64 for "=", 255 for anything else.
constexpr std::array<unsigned char, 256> make_values() {
  std::array<unsigned char, 256> t{};
  for (auto& v : t) v = 255;
  constexpr char kSymbols[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (unsigned char i = 0; i < 64; ++i) t[static_cast<unsigned char>(kSymbols[i])] = i;
  t['='] = 64;
  return t;
}
constexpr std::array<unsigned char, 256> kValues = make_values();

// The strict rules of the padded standard form, checked before OpenSSL's
// coder (which would skip white space and ignore leftover bits) sees the
// text; the number of "=" at its end, or -1.
int strict_padding(std::string_view text) {
  if (text.size() % 4 != 0) return -1;
  const std::size_t n = text.size();
  const int pads = n == 0 ? 0 : (text[n - 1] == '=') + (n >= 2 && text[n - 1] == '=' && text[n - 2] == '=');
  for (std::size_t i = 0; i < n - static_cast<std::size_t>(pads); ++i) {
    if (kValues[static_cast<unsigned char>(text[i])] >= 64) return -1;
  }
  if (pads > 0) {
    // The last symbol before the padding leaves 4 (two pads) or 2 bits unused, all zero.
    const unsigned char last = kValues[static_cast<unsigned char>(text[n - 1 - static_cast<std::size_t>(pads)])];
    if ((last & (pads == 2 ? 0x0f : 0x03)) != 0) return -1;
  }
  return pads;
}

}  // namespace

std::string base64_encode(std::string_view bytes, Base64Form form) {
  const int variant = variant_of(form);
  std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    variant);
  out.resize(out.size() - 1);  // drop the terminating zero
  return out;
}

std::optional<std::string> base64_decode(std::string_view text, Base64Form form) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  if (!decode_into(text, variant_of(form), reinterpret_cast<unsigned char*>(out.data()), out.size(), &len)) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

bool base64_decode_exact(std::string_view text, Base64Form form, unsigned char* out, std::size_t size) {
  // libsodium refuses a text that holds more than `size` bytes; a part
  // written before a refusal is wiped.
  std::size_t len = 0;
  if (!decode_into(text, variant_of(form), out, size, &len) || len != size) {
    sodium_memzero(out, size);
    return false;
  }
  return true;
}

std::string base64_encode(std::string_view b) { return base64_encode(b, Base64Form::kStandard); }
std::string base64url_encode(std::string_view b) { return base64_encode(b, Base64Form::kUrlSafeUnpadded); }
std::optional<std::string> base64_decode(std::string_view t) { return base64_decode(t, Base64Form::kStandard); }
std::optional<std::string> base64url_decode(std::string_view t) {
  return base64_decode(t, Base64Form::kUrlSafeUnpadded);
}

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

std::optional<std::string> base64_decode_bulk(std::string_view text) {
  const int pads = strict_padding(text);
  if (pads < 0) return std::nullopt;
  std::string out;
  constexpr std::size_t kPiece = (INT_MAX / 4) / 4 * 4;  // EVP_DecodeBlock takes an int length
  out.resize(text.size() / 4 * 3);
  std::size_t at = 0;
  for (std::string_view rest = text; !rest.empty();) {
    const std::size_t n = std::min(rest.size(), kPiece);
    const int wrote = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data() + at),
                                      reinterpret_cast<const unsigned char*>(rest.data()), static_cast<int>(n));
    if (wrote < 0) return std::nullopt;
    at += static_cast<std::size_t>(wrote);
    rest.remove_prefix(n);
  }
  // EVP_DecodeBlock writes whole groups of three; the padding stood for zeros.
  out.resize(at - static_cast<std::size_t>(pads));
  return out;
}

}  // namespace velmora
