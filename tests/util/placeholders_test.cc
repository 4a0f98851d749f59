/*
 * Checks how fill_placeholders pairs values with "{}" slots from left to right. Each row already
 * holds the finished result, so all calls run while the table is built and the loop only compares.
 */
#include "util/placeholders.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(FillPlaceholders, FillsEachSlotInTurn) {
  struct Row {
    const char* why;
    std::string got;
    std::string want;
  } rows[] = {
      {"three in order", fill_placeholders("{}–{} ({})", {"1", "20", "busy"}), "1–20 (busy)"},
      {"no slot", fill_placeholders("plain", {"x"}), "plain"},
      {"fewer values than slots", fill_placeholders("{} and {}", {"a"}), "a and {}"},
      {"more values than slots", fill_placeholders("{}!", {"a", "b"}), "a!"},
      {"empty value", fill_placeholders("[{}]", {""}), "[]"},
      // A system error text that holds "{}" must not take the next value.
      {"a value with braces", fill_placeholders("{}: {}", {"bad {} here", "2"}), "bad {} here: 2"},
  };
  // EXPECT, so one failing row does not hide the later ones.
  for (const Row& r : rows) EXPECT_EQ(r.got, r.want) << r.why;
}

}  // namespace
}  // namespace velmora
