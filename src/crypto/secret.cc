#include "crypto/secret.h"

#include <sodium.h>

#include "crypto/sodium_ready.h"

namespace velmora::crypto {

void sodium_ready() {
  // It picks the fastest implementations; the functions used here compute
  // the same without it, and random bytes come from getrandom(2) elsewhere,
  // so a failure (which Linux does not produce) changes no result.
  static const int started = sodium_init();
  (void)started;
}

void wipe(void* data, std::size_t size) { sodium_memzero(data, size); }

void wipe(std::string& s) {
  s.resize(s.capacity());
  sodium_memzero(s.data(), s.size());
  s.clear();
}

bool equal_bytes(const void* a, const void* b, std::size_t size) { return sodium_memcmp(a, b, size) == 0; }

}  // namespace velmora::crypto
