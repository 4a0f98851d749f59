// The Alphabetic-or-numeric class behind the sub-agent tools check, at the
// edges of its generated table.
#include "util/unicode_classes.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(UnicodeClasses, AlphabeticOrNumeric) {
  const std::vector<std::pair<char32_t, bool>> cases = {
      {U'A', true},     {U'z', true},    {U'0', true},  {U'9', true},  {U'가', true},  {U'ß', true},
      {U'٣', true},     // Arabic-Indic digit three (Nd)
      {U'Ⅻ', true},     // Roman numeral twelve (Nl)
      {U'½', true},     // vulgar fraction (No)
      {U'²', true},     // superscript two (No)
      {0x0345, true},   // combining ypogegrammeni: a mark, yet Alphabetic
      {0x0301, false},  // combining acute accent: a mark, not Alphabetic
      {U'-', false},    {U'_', false},   {U' ', false}, {U'(', false}, {U'😀', false}, {0x0000, false},
      {0x10FFFF, false}, {0x20000, true},  // first CJK Extension B ideograph
  };
  for (const auto& [cp, want] : cases) EXPECT_EQ(is_alphabetic_or_numeric(cp), want) << std::hex << uint32_t(cp);
}

}  // namespace
}  // namespace velmora
