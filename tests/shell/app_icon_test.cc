/*
 * Checks the pixels of the default window icon and of the badge that badged_icon draws on a copy,
 * reading each one through a shared helper.
 */
#include "shell/app_icon.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

std::array<uint8_t, 4> at(const RgbaImage& img, int x, int y) {
  // Rows are packed four bytes a pixel, so (16, 20) in a 32-wide image starts at byte (20 * 32 +
  // 16) * 4 = 2624. The caller keeps x and y inside the image.
  const uint8_t* p = &img.pixels[(y * img.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

TEST(AppIcon, DefaultIconHasClearCornersAndAnOpaqueBody) {
  const RgbaImage& icon = default_window_icon();
  ASSERT_EQ(icon.width, 32);
  ASSERT_EQ(icon.height, 32);
  ASSERT_EQ(icon.pixels.size(), 4096u);
  for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}}) EXPECT_EQ(at(icon, x, y)[3], 0);
  EXPECT_EQ(at(icon, 16, 20)[3], 255);
}

TEST(AppIcon, BadgeDotSitsInTheUpperRightWithAnOutline) {
  RgbaImage plain{64, 32, std::vector<uint8_t>(64 * 32 * 4, 0)};
  const RgbaImage badged = badged_icon(plain);
  // r = 7: centre at column 56, row 8.
  using Px = std::array<uint8_t, 4>;
  EXPECT_EQ(at(badged, 56, 8), (Px{255, 206, 60, 255}));
  EXPECT_EQ(at(badged, 63, 8), (Px{255, 206, 60, 255}));  // distance 7
  EXPECT_EQ(at(badged, 56, 16), (Px{40, 24, 8, 255}));    // distance 8: the outline
  EXPECT_EQ(at(badged, 56, 17), (Px{0, 0, 0, 0}));        // beyond it: untouched
  EXPECT_EQ(at(badged, 10, 20), (Px{0, 0, 0, 0}));
  // An image without pixels comes back just as empty.
  EXPECT_EQ(badged_icon(RgbaImage{}).pixels.size(), 0u);
}

}  // namespace
}  // namespace velmora
