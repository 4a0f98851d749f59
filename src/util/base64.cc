#include "util/base64.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

// libsodium refuses foreign ASCII characters, wrong padding and set
// leftover bits; it stops early at the first byte it cannot use, so the end
// pointer must reach the end of the text. A byte of 0x80 or more it takes
// for "/" (1.0.18), so those are refused first, without a branch per byte
// (seeds are decoded here too).
bool decode_into(std::string_view text, int variant, unsigned char* out, std::size_t cap, std::size_t* len) {
  unsigned char high = 0;
  for (const char c : text) high |= static_cast<unsigned char>(c);
  if ((high & 0x80) != 0) return false;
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

#if defined(__x86_64__)
// AVX2, where the processor has it (checked once), for the bulk coders:
// the classic vector forms of the two table passes below (W. Mula and
// D. Lemire, "Faster Base64 Encoding and Decoding Using AVX2
// Instructions", 2018), with the same results byte for byte.
bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}

// Encodes 24 bytes into 32 symbols per step, reading 4 bytes before and 4
// after each step's bytes: from bytes[start] on, where start >= 4, while
// start + 28 <= size. Returns the offset of the first byte not encoded,
// a multiple of 3 from `start`.
__attribute__((target("avx2"))) std::size_t encode_avx2(const unsigned char* bytes, std::size_t start,
                                                        std::size_t size, char* out) {
  const __m256i shuffle = _mm256_setr_epi8(5, 4, 6, 5, 8, 7, 9, 8, 11, 10, 12, 11, 14, 13, 15, 14,  //
                                           1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  const __m256i shift = _mm256_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                         '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0,
                                         'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                         '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
  std::size_t i = start;
  for (; i + 28 <= size; i += 24, out += 32) {
    // Lane 0 holds bytes i-4 .. i+11, lane 1 bytes i+8 .. i+23: 12 of each.
    __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i - 4));
    in = _mm256_shuffle_epi8(in, shuffle);
    // The four 6-bit values of every three bytes, one per byte.
    const __m256i t0 = _mm256_and_si256(in, _mm256_set1_epi32(0x0fc0fc00));
    const __m256i t1 = _mm256_mulhi_epu16(t0, _mm256_set1_epi32(0x04000040));
    const __m256i t2 = _mm256_and_si256(in, _mm256_set1_epi32(0x003f03f0));
    const __m256i t3 = _mm256_mullo_epi16(t2, _mm256_set1_epi32(0x01000010));
    const __m256i values = _mm256_or_si256(t1, t3);
    // Each value's offset to its symbol: 0-25 'A', 26-51 'a', 52-61 '0', 62 '+', 63 '/'.
    __m256i pick = _mm256_subs_epu8(values, _mm256_set1_epi8(51));
    const __m256i upper = _mm256_cmpgt_epi8(_mm256_set1_epi8(26), values);
    pick = _mm256_or_si256(pick, _mm256_and_si256(upper, _mm256_set1_epi8(13)));
    const __m256i symbols = _mm256_add_epi8(values, _mm256_shuffle_epi8(shift, pick));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), symbols);
  }
  return i;
}

// Decodes 32 symbols into 24 bytes per step, storing 32 (8 past the step's
// bytes), over whole steps of text[0, 4 * groups). Returns the groups
// decoded; `bad` is set when a step held a byte that is no symbol.
__attribute__((target("avx2"))) std::size_t decode_avx2(const unsigned char* text, std::size_t groups,
                                                        unsigned char* out, bool& bad) {
  const __m256i lut_lo = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A,
                                          0x1B, 0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                          0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m256i lut_hi = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10,
                                          0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08,
                                          0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  const __m256i lut_roll = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0,  //
                                            0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i nibble = _mm256_set1_epi8(0x0f);
  const __m256i slash = _mm256_set1_epi8('/');
  const __m256i pack = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,  //
                                        2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, -1, -1);
  std::size_t g = 0;
  for (; g + 8 <= groups; g += 8, text += 32, out += 24) {
    const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text));
    const __m256i hi = _mm256_and_si256(_mm256_srli_epi32(in, 4), nibble);
    const __m256i lo = _mm256_and_si256(in, nibble);
    // A symbol's two nibbles have no class bit in common; any other byte's do.
    if (!_mm256_testz_si256(_mm256_shuffle_epi8(lut_lo, lo), _mm256_shuffle_epi8(lut_hi, hi))) {
      bad = true;
      return g;
    }
    // Each symbol's value: its byte moved by its high nibble ('/' apart).
    const __m256i roll = _mm256_shuffle_epi8(lut_roll, _mm256_add_epi8(_mm256_cmpeq_epi8(in, slash), hi));
    const __m256i values = _mm256_add_epi8(in, roll);
    // Four 6-bit values to three bytes, then the lanes' 12 bytes together.
    const __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
    const __m256i words = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
    const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(words, pack), lanes);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), packed);
  }
  return g;
}
#endif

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
  std::size_t g = 0;
#if defined(__x86_64__)
  // The vector steps read four bytes before their own: the first two groups
  // go by the table.
  if (whole > 16 && has_avx2()) {
    for (; g < 2; ++g, p += 3, o += 4) {
      const uint32_t v = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
      const uint32_t four = uint32_t{kPairs[v >> 12]} | uint32_t{kPairs[v & 0xfff]} << 16;
      std::memcpy(o, &four, 4);
    }
    const auto* base = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t done = encode_avx2(base, 6, bytes.size(), o);
    o += (done - 6) / 3 * 4;
    p = base + done;
    g = done / 3;
  }
#endif
  for (; g < whole; ++g, p += 3, o += 4) {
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

std::optional<std::string> base64_decode_bulk(std::string_view text, std::size_t room) {
  // One pass: four table lookups or-ed into a group's 24 bits, where a byte
  // that is no symbol (padding included) sets bit 24 and is told once at
  // the end, not by a branch per byte. The last group, which may hold the
  // padding, is read on its own.
  if (text.size() % 4 != 0) return std::nullopt;
  if (text.empty()) return std::string();
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t groups = text.size() / 4;
  std::string out;
  // Room past the end: each group stores four bytes and moves on three, each
  // vector step stores 32 and moves on 24.
  out.reserve(groups * 3 + std::max<std::size_t>(room, 8));
  out.resize(groups * 3 + 8);
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  uint32_t bad = 0;
  std::size_t g = 0;
#if defined(__x86_64__)
  // Whole steps before the last group, which may hold the padding.
  if (groups > 8 && has_avx2()) {
    bool foreign = false;
    g = decode_avx2(p, groups - 1, o, foreign);
    if (foreign) return std::nullopt;
    p += g * 4;
    o += g * 3;
  }
#endif
  for (; g + 1 < groups; ++g, p += 4, o += 3) {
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
