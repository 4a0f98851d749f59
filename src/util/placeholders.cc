/*
 * Fills slots from left to right in a single copy of the template.
 */
#include "util/placeholders.h"

namespace velmora {

std::string fill_placeholders(std::string_view tmpl, std::initializer_list<std::string_view> values) {
  std::string out(tmpl);
  std::size_t from = 0;
  for (const std::string_view v : values) {
    const std::size_t at = out.find("{}", from);
    if (at == std::string::npos) break;
    out.replace(at, 2, v);
    // Resumes after the inserted value, so its own "{}" is skipped.
    from = at + v.size();
  }
  return out;
}

}  // namespace velmora
