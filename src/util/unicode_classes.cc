#include "util/unicode_classes.h"

#include <algorithm>
#include <iterator>

namespace velmora {
namespace {

struct Range {
  char32_t first;
  char32_t last;
};

constexpr Range kAlphabeticOrNumeric[] = {
#include "util/unicode_classes_table.inc"
};

}  // namespace

bool is_alphabetic_or_numeric(char32_t cp) {
  // The first range whose last code point is not below cp holds it, if any does.
  const Range* it = std::lower_bound(std::begin(kAlphabeticOrNumeric), std::end(kAlphabeticOrNumeric), cp,
                                     [](const Range& r, char32_t c) { return r.last < c; });
  return it != std::end(kAlphabeticOrNumeric) && it->first <= cp;
}

}  // namespace velmora
