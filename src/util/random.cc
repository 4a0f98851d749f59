/*
 * Fills a buffer from the kernel's random source and turns bytes into hexadecimal text; the
 * identifier functions chain the two steps.
 */
#include "util/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace velmora {

std::string random_bytes(std::size_t n) {
  std::string out(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    // May deliver fewer bytes than asked or be interrupted by a signal, so the loop continues from
    // got.
    const ssize_t r = getrandom(out.data() + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      std::perror("getrandom");
      std::abort();
    }
    got += static_cast<std::size_t>(r);
  }
  return out;
}

std::string to_hex(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Unsigned, so b >> 4 stays within 0 to 15 for bytes from 0x80 up.
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

std::string random_hex(std::size_t n) { return to_hex(random_bytes(n)); }

std::string random_hex_id() { return random_hex(16); }

}  // namespace velmora
