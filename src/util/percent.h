// %XX decoding of URL paths and query values, for the loopback servers that
// read routes and parameters from request targets.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// The bytes of `s` with every %XX escape decoded ('+' stays '+'); none when
// an escape is malformed. Any thread.
std::optional<std::string> percent_decode(std::string_view s);

// The raw (still escaped) value of `key` in a query string "a=1&b=2"; the
// first occurrence wins; none when the key is absent.
std::optional<std::string_view> query_value(std::string_view query, std::string_view key);

}  // namespace velmora
