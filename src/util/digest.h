// SHA-256 digests through OpenSSL.
#pragma once

#include <string>
#include <string_view>

namespace velmora {

// The raw 32-byte SHA-256 digest.
std::string sha256(std::string_view data);

// The digest as 64 lower-case hexadecimal characters.
std::string sha256_hex(std::string_view data);

}  // namespace velmora
