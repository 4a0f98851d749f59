// AES-GCM (NIST SP 800-38D) through OpenSSL's EVP: AES-256 for the team's
// sealed blobs, AES-128 for web-push bodies (RFC 8188). 12-byte nonces and
// 16-byte tags; the sealed form is the ciphertext followed by its tag.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::crypto {

inline constexpr std::size_t kGcmNonceBytes = 12;
inline constexpr std::size_t kGcmTagBytes = 16;
// The longest plaintext one nonce may seal: 2^36 - 32 bytes (2^32 - 2 blocks).
inline constexpr std::size_t kGcmMaxPlaintext = (std::size_t{1} << 36) - 32;

// The ciphertext and tag of `plaintext` under `key` (16 or 32 bytes, which
// picks AES-128 or AES-256) and `nonce` (12 bytes), with `aad` authenticated
// alongside; none for a key or nonce of another length, a plaintext over
// kGcmMaxPlaintext, or a failure inside OpenSSL.
std::optional<std::string> aes_gcm_seal(std::string_view key, std::string_view nonce, std::string_view plaintext,
                                        std::string_view aad = {});

// The plaintext of `sealed` (ciphertext, then tag), or none when the key or
// nonce has the wrong length, `sealed` is shorter than a tag, or the tag does
// not authenticate: a wrong key and a changed byte look the same.
std::optional<std::string> aes_gcm_open(std::string_view key, std::string_view nonce, std::string_view sealed,
                                        std::string_view aad = {});

// The same in place: `sealed` becomes the plaintext, with kReadPadding zero
// bytes after it in its buffer (util/read_padding.h). False where the above
// answers none; the buffer is wiped then.
bool aes_gcm_open_in_place(std::string_view key, std::string_view nonce, std::string& sealed,
                           std::string_view aad = {});

}  // namespace velmora::crypto
