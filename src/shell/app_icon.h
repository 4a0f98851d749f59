// The app's default window icon (32 x 32 RGBA, transparent corners, opaque
// body) and the tray's badged copy with an amber dot in its upper-right corner.
#pragma once

#include <cstdint>
#include <vector>

namespace velmora {

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // width * height * 4, rows from the top
};

// The built-in icon.
const RgbaImage& default_window_icon();

// A copy with the dot: radius r = floor(0.24 * min(w, h)), centre at column
// w - 1 - r, row r + 1; amber inside r, a dark outline up to r + 1. Pure.
RgbaImage badged_icon(const RgbaImage& plain);

}  // namespace velmora
