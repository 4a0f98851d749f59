// The answer signature shared by the local server (which signs its answers)
// and the hook clients (which print only answers they can verify): HMAC-SHA256
// keyed with the signing-key text, in lower-case hexadecimal. Every request of
// a hook client carries a fresh nonce and the signature covers it with the
// body, so an answer captured once cannot be replayed to another request.
#pragma once

#include <string>
#include <string_view>

namespace velmora {

// The response header that carries the signature.
inline constexpr const char* kSignatureHeader = "x-sorvane-sig";

// The request header that carries the hook client's nonce.
inline constexpr const char* kNonceHeader = "x-sorvane-nonce";

// HMAC-SHA256 of `message` keyed with the bytes of `key`, as 64 lower-case
// hexadecimal characters. Thread-safe.
std::string hmac_sha256_hex(std::string_view key, std::string_view message);

// True when `sig` equals hmac_sha256_hex(key, body) byte for byte; the bytes
// are compared in constant time, so upper-case hex never matches.
bool signature_matches(std::string_view key, std::string_view body, std::string_view sig);

// A fresh nonce for one request: 32 lower-case hexadecimal characters from
// the secure random source.
std::string new_request_nonce();

// True for a nonce the server signs with: 32 to 128 lower-case hexadecimal
// characters. Anything else counts as no nonce.
bool is_valid_nonce(std::string_view nonce);

// The signature of an answer to the request that carried `nonce`: the HMAC
// of the nonce, a line feed and the body. The nonce's alphabet has no line
// feed, so no other nonce and body give the same message.
std::string answer_signature(std::string_view key, std::string_view nonce, std::string_view body);

// True when `sig` is answer_signature(key, nonce, body), compared in constant
// time. False for a nonce that is_valid_nonce refuses.
bool answer_signature_matches(std::string_view key, std::string_view nonce, std::string_view body,
                              std::string_view sig);

}  // namespace velmora
