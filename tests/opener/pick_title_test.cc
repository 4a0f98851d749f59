/*
 * Checks that pick_folder_title uses a default for missing, empty or blank titles and otherwise
 * keeps the text, outer spaces included, up to 80 characters.
 */
#include <gtest/gtest.h>

#include "opener/opener.h"

namespace velmora::test {
namespace {

TEST(PickFolderTitle, DefaultForNothingToShowAndCutAt80Characters) {
  std::string hangul100;
  // This character takes three bytes in UTF-8, so 80 of them are 240 bytes.
  for (int i = 0; i < 100; ++i) hangul100 += "폴";
  const struct {
    std::optional<std::string> given;
    std::string shown;
  } cases[] = {
      {std::nullopt, "세션을 시작할 폴더"},
      {"", "세션을 시작할 폴더"},
      {"  \t\u3000 ", "세션을 시작할 폴더"},
      {" 작업 폴더 ", " 작업 폴더 "},
      {hangul100, hangul100.substr(0, 80 * 3)},
      {std::string(100, 'a'), std::string(80, 'a')},
  };
  for (const auto& c : cases) EXPECT_EQ(pick_folder_title(c.given), c.shown) << c.given.value_or("(none)");
}

}  // namespace
}  // namespace velmora::test
