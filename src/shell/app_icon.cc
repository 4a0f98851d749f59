/*
 * Paints the window icon pixel by pixel and derives the badged tray copy from it. The base image
 * is drawn once and then shared by reference, while each badged copy is a new image that leaves
 * its source untouched. Both drawing routines address pixels as (y * width + x) * 4, so the buffer
 * must hold width * height * 4 bytes.
 */
#include "shell/app_icon.h"

#include <algorithm>

namespace velmora {
namespace {

RgbaImage draw_icon() {
  // A rounded tile in the window's background colour with a lighter gate arch:
  // readable at tray size, no artwork file needed.
  constexpr int kSize = 32;
  RgbaImage img{kSize, kSize, std::vector<uint8_t>(kSize * kSize * 4, 0)};
  const auto put = [&img](int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    uint8_t* p = &img.pixels[(y * img.width + x) * 4];
    p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
  };
  constexpr int kRadius = 6;
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      // The nearest point of the inner square 6..25 decides the rounding: pixel (0, 0) is 72
      // squared units away and stays clear, (2, 2) is 32 away and is painted.
      const int cx = std::clamp(x, kRadius, kSize - 1 - kRadius);
      const int cy = std::clamp(y, kRadius, kSize - 1 - kRadius);
      const int dx = x - cx, dy = y - cy;
      if (dx * dx + dy * dy > kRadius * kRadius) continue;  // the corners stay clear
      put(x, y, 27, 21, 34);
      // The arch: two posts and a rounded top.
      const int ax = x - 16, ay = y - 14;
      const int d2 = ax * ax + ay * ay;
      const bool top = y <= 14 && d2 <= 81 && d2 >= 25;
      const bool post = y > 14 && y <= 25 && ((x >= 7 && x <= 10) || (x >= 22 && x <= 25));
      if (top || post) put(x, y, 196, 168, 255);
    }
  }
  return img;
}

}  // namespace

const RgbaImage& default_window_icon() {
  static const RgbaImage icon = draw_icon();
  return icon;
}

RgbaImage badged_icon(const RgbaImage& plain) {
  RgbaImage out = plain;
  if (out.width <= 0 || out.height <= 0) return out;
  // For 32 x 32, 7.68 truncates to r = 7 with centre (24, 8).
  const int r = static_cast<int>(0.24f * static_cast<float>(std::min(out.width, out.height)));
  const int cx = out.width - 1 - r, cy = r + 1;
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      const int d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
      uint8_t* p = &out.pixels[(y * out.width + x) * 4];
      if (d2 <= r * r) {
        p[0] = 255, p[1] = 206, p[2] = 60, p[3] = 255;
      } else if (d2 <= (r + 1) * (r + 1)) {
        p[0] = 40, p[1] = 24, p[2] = 8, p[3] = 255;
      }
    }
  }
  return out;
}

}  // namespace velmora
