// Finding the first byte of a JSON string's text that needs more than
// copying: a backslash, a control byte (below 0x20), and on request a quote
// or any byte of 0x80 or more. Sixteen bytes at a time with SSE2 (every
// x86-64 has it), eight at a time otherwise and for the last few bytes.
// Shared by the JSON writer and the strict reader, whose texts are mostly
// long plain runs (Base64 blobs, sealed feeds).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velmora::byte_scan {

// The offset of the first byte of p[0, n) that is a backslash or below
// 0x20, or a quote when kQuote, or 0x80 or more when kHigh; n when none.
template <bool kQuote, bool kHigh>
inline std::size_t first_needing_care(const char* p, std::size_t n) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i last_control = _mm_set1_epi8(0x1f);
  const __m128i quote = _mm_set1_epi8('"');
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // Unsigned v <= 0x1f exactly when min(v, 0x1f) is v.
    __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(v, backslash), _mm_cmpeq_epi8(_mm_min_epu8(v, last_control), v));
    if constexpr (kQuote) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, quote));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    if constexpr (kHigh) mask |= static_cast<unsigned>(_mm_movemask_epi8(v));
    if (mask != 0) return i + static_cast<std::size_t>(std::countr_zero(mask));
  }
#endif
  static_assert(std::endian::native == std::endian::little, "the first byte in memory is the lowest");
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kTop = 0x8080808080808080ULL;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    // Each test flags its lowest matching byte exactly (a borrow only runs
    // upward), so the lowest flag of all is the first such byte.
    uint64_t hits = (w - kOnes * 0x20) & ~w & kTop;
    const uint64_t b = w ^ (kOnes * '\\');
    hits |= (b - kOnes) & ~b & kTop;
    if constexpr (kQuote) {
      const uint64_t q = w ^ (kOnes * '"');
      hits |= (q - kOnes) & ~q & kTop;
    }
    if constexpr (kHigh) hits |= w & kTop;
    if (hits != 0) return i + static_cast<std::size_t>(std::countr_zero(hits)) / 8;
  }
  for (; i < n; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (c == '\\' || c < 0x20 || (kQuote && c == '"') || (kHigh && c >= 0x80)) return i;
  }
  return n;
}

}  // namespace velmora::byte_scan
