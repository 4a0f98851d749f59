#include "util/base64.h"

#include <sodium.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace velmora {
namespace {

// The bulk coders store and load whole words in text order.
static_assert(std::endian::native == std::endian::little);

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

// The value of a symbol at place `place` (0 to 3) of a group, shifted to its
// bits of the group's 24; anything but a standard symbol sets bit 24.
constexpr std::array<uint32_t, 256> make_placed(int place) {
  std::array<uint32_t, 256> t{};
  for (std::size_t c = 0; c < 256; ++c) {
    t[c] = kValues[c] < 64 ? static_cast<uint32_t>(kValues[c]) << (18 - 6 * place) : 1u << 24;
  }
  return t;
}
constexpr std::array<uint32_t, 256> kPlaced0 = make_placed(0);
constexpr std::array<uint32_t, 256> kPlaced1 = make_placed(1);
constexpr std::array<uint32_t, 256> kPlaced2 = make_placed(2);
constexpr std::array<uint32_t, 256> kPlaced3 = make_placed(3);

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

namespace {

// The two symbols of every 12 bits, the first in the low byte.
constexpr std::array<uint16_t, 4096> make_pairs() {
  constexpr char kSymbols[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::array<uint16_t, 4096> t{};
  for (std::size_t v = 0; v < 4096; ++v) {
    t[v] = static_cast<uint16_t>(static_cast<unsigned char>(kSymbols[v >> 6]) |
                                 static_cast<unsigned char>(kSymbols[v & 63]) << 8);
  }
  return t;
}
constexpr std::array<uint16_t, 4096> kPairs = make_pairs();

}  // namespace

void base64_append(std::string& out, std::string_view bytes) {
  // Two table lookups per three bytes, four symbols stored at once; the
  // table is indexed by the bytes, so this is for what is no secret.
  const std::size_t at = out.size();
  const std::size_t whole = bytes.size() / 3;
  const std::size_t rest = bytes.size() % 3;
  out.resize(at + (whole + (rest > 0)) * 4);
  char* o = out.data() + at;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (std::size_t g = 0; g < whole; ++g, p += 3, o += 4) {
    const uint32_t v = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
    const uint32_t four = uint32_t{kPairs[v >> 12]} | uint32_t{kPairs[v & 0xfff]} << 16;
    std::memcpy(o, &four, 4);
  }
  if (rest > 0) {
    const uint32_t v = uint32_t{p[0]} << 16 | (rest == 2 ? uint32_t{p[1]} << 8 : 0u);
    const uint16_t first = kPairs[v >> 12];
    const uint16_t second = kPairs[v & 0xfff];
    o[0] = static_cast<char>(first & 0xff);
    o[1] = static_cast<char>(first >> 8);
    o[2] = rest == 2 ? static_cast<char>(second & 0xff) : '=';
    o[3] = '=';
  }
}

std::optional<std::string> base64_decode_bulk(std::string_view text) {
  // One pass: four table lookups or-ed into a group's 24 bits, where a byte
  // that is no symbol (padding included) sets bit 24 and is told once at
  // the end, not by a branch per byte. The last group, which may hold the
  // padding, is read on its own.
  if (text.size() % 4 != 0) return std::nullopt;
  if (text.empty()) return std::string();
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t groups = text.size() / 4;
  std::string out;
  // One byte of room past the end: each group stores four bytes and moves on three.
  out.resize(groups * 3 + 1);
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  uint32_t bad = 0;
  for (std::size_t g = 0; g + 1 < groups; ++g, p += 4, o += 3) {
    const uint32_t v = kPlaced0[p[0]] | kPlaced1[p[1]] | kPlaced2[p[2]] | kPlaced3[p[3]];
    bad |= v;
    const uint32_t be = __builtin_bswap32(v << 8);
    std::memcpy(o, &be, 4);
  }
  if (bad >> 24 != 0) return std::nullopt;
  // The last group: "xx==" holds one byte, "xxx=" two, "xxxx" three; the
  // bits the padding leaves unused must be zero.
  const int pads = p[3] != '=' ? 0 : p[2] != '=' ? 1 : 2;
  uint32_t v = kPlaced0[p[0]] | kPlaced1[p[1]];
  if (pads < 2) v |= kPlaced2[p[2]];
  if (pads < 1) v |= kPlaced3[p[3]];
  if (v >> 24 != 0 || (v & (pads == 2 ? 0xffffu : pads == 1 ? 0xffu : 0u)) != 0) return std::nullopt;
  o[0] = static_cast<unsigned char>(v >> 16);
  o[1] = static_cast<unsigned char>(v >> 8);
  o[2] = static_cast<unsigned char>(v);
  out.resize(groups * 3 - static_cast<std::size_t>(pads));
  return out;
}

}  // namespace velmora
