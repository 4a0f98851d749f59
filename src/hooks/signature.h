// The answer signature shared by the local server (which signs its answers)
// and the hook clients (which print only answers they can verify): HMAC-SHA256
// of the body, keyed with the signing-key text, in lower-case hexadecimal.
#pragma once

#include <string>
#include <string_view>

namespace velmora {

// The response header that carries the signature.
inline constexpr const char* kSignatureHeader = "x-sorvane-sig";

// HMAC-SHA256 of `message` keyed with the bytes of `key`, as 64 lower-case
// hexadecimal characters. Thread-safe.
std::string hmac_sha256_hex(std::string_view key, std::string_view message);

// True when `sig` equals hmac_sha256_hex(key, body) byte for byte; the bytes
// are compared in constant time, so upper-case hex never matches.
bool signature_matches(std::string_view key, std::string_view body, std::string_view sig);

}  // namespace velmora
