// A nesting guard for JSON text from outside: nlohmann parses any depth but
// writes and compares values recursively, so a body of a million brackets
// would overflow the stack later. Callers check text before they parse it.
#pragma once

#include <cstddef>
#include <string_view>

namespace velmora {

// Nesting depth allowed for agent and hook JSON; real inputs stay far below it.
inline constexpr std::size_t kMaxJsonDepth = 512;

// True when no array or object in the text nests deeper than `max_depth`
// (brackets inside strings do not count). Any text; never fails.
bool json_nesting_within(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

}  // namespace velmora
