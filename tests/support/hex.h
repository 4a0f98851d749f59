// Hexadecimal test vectors as bytes, and bytes back as lower-case hex.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::test {

// The bytes of `hex` (two digits each, either case; spaces are skipped).
inline std::string unhex(std::string_view hex) {
  std::string out;
  // The high digit waiting for its partner, or -1 between bytes. For "4a", 4 is kept first, then 4
  // << 4 | 10 gives 74, the letter J.
  int half = -1;
  for (const char c : hex) {
    int v;
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      v = c - 'A' + 10;
    } else {
      // Skipping leaves `half` alone, so a separator may even stand between the two digits of a
      // byte.
      continue;
    }
    if (half < 0) {
      half = v;
    } else {
      out += static_cast<char>(half << 4 | v);
      half = -1;
    }
  }
  // A last digit without a partner is dropped.
  return out;
}

inline std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    // Where char is signed, a byte from 0x80 up would be negative and index before the table; as
    // unsigned, 0xaf picks entries 10 and 15.
    const auto b = static_cast<unsigned char>(c);
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

template <std::size_t N>
std::string hex(const std::array<unsigned char, N>& bytes) {
  return hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), N));
}

// Text shorter than N bytes leaves zeros at the end; bytes beyond N are ignored.
template <std::size_t N>
std::array<unsigned char, N> unhex_array(std::string_view text) {
  const std::string bytes = unhex(text);
  std::array<unsigned char, N> out{};
  for (std::size_t i = 0; i < N && i < bytes.size(); ++i) out[i] = static_cast<unsigned char>(bytes[i]);
  return out;
}

}  // namespace velmora::test
