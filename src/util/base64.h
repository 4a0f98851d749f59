// Base64 in the two alphabets the system speaks (standard with padding, and
// URL-safe without), through libsodium.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora {

std::string base64_encode(std::string_view bytes);          // standard, padded
std::string base64url_encode(std::string_view bytes);       // URL-safe, unpadded
std::optional<std::string> base64_decode(std::string_view text);     // standard, padded
std::optional<std::string> base64url_decode(std::string_view text);  // URL-safe, unpadded

}  // namespace velmora
