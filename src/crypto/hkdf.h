// HKDF with SHA-256 (RFC 5869) through OpenSSL's EVP_KDF: extract and expand
// in one call, for the web-push content keys and anything else that derives
// keys from a shared secret.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::crypto {

// `length` bytes of output keying material (at most 255 * 32), or none when
// the length is out of range or OpenSSL fails. The caller wipes the result
// (crypto::wipe) when it is a key.
std::optional<std::string> hkdf_sha256(std::string_view ikm, std::string_view salt, std::string_view info,
                                       std::size_t length);

}  // namespace velmora::crypto
