// Identifiers and key material from the system's secure random source.
#pragma once

#include <cstddef>
#include <string>

namespace velmora {

// n bytes from getrandom(2); aborts the process if the kernel cannot supply
// them, since every caller needs unguessable values and has no safe fallback.
std::string random_bytes(std::size_t n);

// Lower-case hexadecimal text of n secure random bytes (2n characters).
std::string random_hex(std::size_t n);

// 16 random bytes as 32 lower-case hexadecimal characters: tokens, keys and
// request share keys.
std::string random_hex_id();

// Lower-case hexadecimal form of arbitrary bytes.
std::string to_hex(std::string_view bytes);

}  // namespace velmora
