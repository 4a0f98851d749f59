/*
 * Scans the text once with a counter instead of recursion, so deep input costs no stack.
 */
#include "util/json_depth.h"

namespace velmora {

bool json_nesting_within(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        // In `"\\"` the second backslash clears the flag, so the quote ends the string.
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // Never reached at zero, where the unsigned depth would wrap.
      --depth;
    }
  }
  return true;
}

}  // namespace velmora
