/*
 * Closes the quotes around each single quote: it's becomes 'it'\''s'.
 */
#include "util/shell_quote.h"

namespace velmora {

std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

}  // namespace velmora
