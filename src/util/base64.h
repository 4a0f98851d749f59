// Base64 in the two alphabets the system speaks (standard with padding, and
// URL-safe without), through libsodium, whose constant-time coder is the one
// for keys and seeds; bulk output that is no secret (terminal output, a
// backlog) goes through OpenSSL's table coder, about ten times as fast.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora {

std::string base64_encode(std::string_view bytes);          // standard, padded
std::string base64url_encode(std::string_view bytes);       // URL-safe, unpadded
// Appends the standard, padded Base64 of `bytes` to `out`; not for secrets.
void base64_append(std::string& out, std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);     // standard, padded
std::optional<std::string> base64url_decode(std::string_view text);  // URL-safe, unpadded

}  // namespace velmora
