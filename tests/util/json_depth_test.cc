/*
 * Checks the bracket-depth limit that is applied to raw text without parsing it.
 */
#include "util/json_depth.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora {
namespace {

TEST(JsonDepth, CountsBracketsOutsideStrings) {
  struct Row {
    const char* label;
    std::string text;
    std::size_t max;
    bool want;
  };
  // In the escaped-backslash row the quote after the pair ends the string, so "[[" counts and
  // reaches depth 3. Stray closers must not take the depth below zero, where an unsigned count
  // would wrap and refuse the text.
  const Row rows[] = {
      {"flat object", R"({"a":1})", 1, true},
      {"one level too deep", R"({"a":[1]})", 1, false},
      {"siblings do not add up", R"([[1],[2],[3]])", 2, true},
      {"brackets in strings", R"({"a":"[[[[{{{{"})", 1, true},
      {"escaped quote keeps the string open", R"({"a":"\"[[["})", 1, true},
      {"escaped backslash closes it", R"({"a":"\\",[[1]]})", 1, false},
      {"stray closers", "]]]}}[", 1, true},
      {"not JSON at all", "hello", 0, true},
      {"a million brackets", std::string(1000000, '['), kMaxJsonDepth, false},
  };
  for (const auto& r : rows) EXPECT_EQ(json_nesting_within(r.text, r.max), r.want) << r.label;
}

}  // namespace
}  // namespace velmora
