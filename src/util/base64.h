// The app's one Base64, in the four forms RFC 4648 allows (standard or
// URL-safe alphabet, with or without "=" padding), through libsodium, whose
// constant-time coder is the one for keys, seeds and sealed blobs; bulk
// data that is no secret (terminal output, a backlog, sealed snapshots) goes
// through table coders of its own, some ten times as fast.
//
// Decoding is strict in every form: only the form's alphabet, padding exactly
// where its form requires it (and nowhere in an unpadded form), no white
// space, and a last character whose unused low bits are zero; a length that
// leaves a single character over never decodes. Team, phone, settings and
// the updater read Base64 only through these.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

enum class Base64Form {
  kStandard,          // "+/", padded: keys, seeds, signatures and blobs of the team
  kStandardUnpadded,  // "+/", no "="
  kUrlSafe,           // "-_", padded
  kUrlSafeUnpadded,   // "-_", no "=": invite codes, web-push keys
};

std::string base64_encode(std::string_view bytes, Base64Form form);
// The bytes, or none when `text` is not exactly `form`.
std::optional<std::string> base64_decode(std::string_view text, Base64Form form);
// Decodes into `out` only when `text` is exactly `form` and holds exactly
// `size` bytes; true then. For secrets: no copy is left on the heap, and on
// false `out` holds zeros.
bool base64_decode_exact(std::string_view text, Base64Form form, unsigned char* out, std::size_t size);

// The two forms most callers speak.
std::string base64_encode(std::string_view bytes);                   // standard, padded
std::string base64url_encode(std::string_view bytes);                // URL-safe, unpadded
std::optional<std::string> base64_decode(std::string_view text);     // standard, padded
std::optional<std::string> base64url_decode(std::string_view text);  // URL-safe, unpadded

// Appends the standard, padded Base64 of `bytes` to `out`; not for secrets.
void base64_append(std::string& out, std::string_view bytes);
// The bytes of a standard, padded text, exactly as strict as base64_decode,
// in one table-driven pass (its time depends on the bytes): for bulk data
// that is no secret (sealed blobs, whose decoding the team loop does for
// every member and round). `room` more bytes are kept free in the buffer
// after the decoded ones (for aes_gcm_open_in_place's padding).
std::optional<std::string> base64_decode_bulk(std::string_view text, std::size_t room = 0);

}  // namespace velmora
