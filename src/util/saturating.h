// Integer sums, differences and products that stop at the type's ends
// instead of wrapping: times and counts read from outside files can be
// anything, and a wrapped one would put an entry in the wrong day or order.
#pragma once

#include <cstdint>
#include <limits>

namespace velmora {

inline int64_t sat_add(int64_t a, int64_t b) {
  int64_t r;
  return __builtin_add_overflow(a, b, &r) ? (b > 0 ? std::numeric_limits<int64_t>::max()
                                                   : std::numeric_limits<int64_t>::min())
                                          : r;
}

inline int64_t sat_sub(int64_t a, int64_t b) {
  int64_t r;
  return __builtin_sub_overflow(a, b, &r) ? (b < 0 ? std::numeric_limits<int64_t>::max()
                                                   : std::numeric_limits<int64_t>::min())
                                          : r;
}

inline int64_t sat_mul(int64_t a, int64_t b) {
  int64_t r;
  return __builtin_mul_overflow(a, b, &r) ? ((a < 0) != (b < 0) ? std::numeric_limits<int64_t>::min()
                                                                : std::numeric_limits<int64_t>::max())
                                          : r;
}

// `v` as a signed 64-bit value, the largest one when it is beyond.
inline int64_t clamp_u64(uint64_t v) {
  return v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                         : static_cast<int64_t>(v);
}

}  // namespace velmora
