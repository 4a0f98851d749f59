// UTF-8 helpers shared by every module that reads outside bytes: validation,
// lossy decoding (U+FFFD for each invalid sequence), Unicode white space and
// character-counted prefixes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates).
bool is_valid_utf8(std::string_view bytes);

// The bytes decoded as UTF-8, each maximal invalid subsequence replaced by
// U+FFFD (the same substitution rule as the W3C/WHATWG decoders).
std::string utf8_lossy(std::string_view bytes);

// True for the code points Unicode marks White_Space.
bool is_unicode_space(char32_t cp);

// Trims Unicode white space at both ends. Expects valid UTF-8.
std::string_view trim_unicode(std::string_view text);

// Trims Unicode white space at the start only. Expects valid UTF-8.
std::string_view trim_unicode_start(std::string_view text);

// True when the text is empty or only Unicode white space.
bool is_blank(std::string_view text);

// Number of code points in valid UTF-8 text.
std::size_t utf8_length(std::string_view text);

// The first n code points of valid UTF-8 text.
std::string_view utf8_prefix(std::string_view text, std::size_t n);

// The longest prefix of at most `max_bytes` bytes that does not cut a UTF-8
// sequence in two: outside texts kept in memory are bounded by size, and a
// cut sequence would later turn into U+FFFD.
std::string_view utf8_prefix_bytes(std::string_view text, std::size_t max_bytes);

// Decodes one code point at text[i] (valid UTF-8) and advances i.
char32_t utf8_next(std::string_view text, std::size_t& i);

// Appends the UTF-8 form of cp.
void utf8_append(std::string& out, char32_t cp);

// The text with only its ASCII letters turned to lower (upper) case; every
// other byte as it was, so UTF-8 passes unchanged. For matching fixed ASCII
// words in outside text.
std::string to_ascii_lower(std::string_view text);
std::string to_ascii_upper(std::string_view text);

}  // namespace velmora
