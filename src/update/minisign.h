// Checking minisign signatures (verification only; the primitives are
// libsodium's Ed25519 and BLAKE2b-512). A signature names its key by id, signs
// the file (the legacy "Ed" form signs the bytes, the prehashed "ED" form their
// BLAKE2b-512 digest) and carries a global signature over itself and its
// trusted comment, so the comment cannot be swapped either. Every failure text
// contains "signature".
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.h"

namespace velmora {

struct MinisignKey {
  std::array<uint8_t, 8> id{};
  std::array<uint8_t, 32> pk{};
};

// The key from a public-key file's text, its key line alone, or the whole
// file written as one line of Base64 (as the app's settings carry it).
Result<MinisignKey> parse_minisign_key(std::string_view text);

// Checks `sig_file` (the four lines of a .minisig file, or that text as one
// line of Base64) over `message` with `key`; the trusted comment, which the
// key signed too, once everything verified.
Result<std::string> minisign_verify(const MinisignKey& key, std::string_view message, std::string_view sig_file);

}  // namespace velmora
