/*
 * Draws the icon in code by testing a 4 × 4 grid of points in each pixel against two shapes, a
 * rounded square and the wave bars within it. The share of points inside the square becomes the
 * alpha, and the share of those also inside a bar sets how far the colour moves from indigo to
 * white.
 */
#include "config/window_icon.h"

#include <algorithm>
#include <cmath>

namespace murmurscope::config {
namespace {

constexpr std::uint32_t kSize = 32;
constexpr double kCornerRadius = 7.0;

// Coverage of the rounded square at the centre of a sub-sample.
bool inside_rounded_square(double x, double y) {
  // Clamping finds the nearest point of the inner square from 7 to 25. Away from the corners at
  // least one of dx and dy is 0, so only corners are rounded: (0.125, 0.125) lies 6.875 off on
  // both axes, 94.5 against 49, and is outside.
  double cx = std::clamp(x, kCornerRadius, kSize - kCornerRadius);
  double cy = std::clamp(y, kCornerRadius, kSize - kCornerRadius);
  double dx = x - cx, dy = y - cy;
  return dx * dx + dy * dy <= kCornerRadius * kCornerRadius;
}

// Five vertical bars of a sound wave, centred.
bool inside_wave(double x, double y) {
  constexpr double kBarHeights[] = {8, 14, 20, 14, 8};
  for (int i = 0; i < 5; ++i) {
    // Bars start at 7, 11, 15, 19 and 23 and are 2 wide, so the group spans 7 to 25, centred on
    // 16.
    double left = 7.0 + i * 4.0;
    double half = kBarHeights[i] / 2.0;
    if (x >= left && x < left + 2.0 && y >= 16.0 - half && y < 16.0 + half) return true;
  }
  return false;
}

}  // namespace

RgbaImage default_window_icon() {
  RgbaImage image;
  image.width = kSize;
  image.height = kSize;
  image.rgba.resize(std::size_t{kSize} * kSize * 4);
  constexpr int kSub = 4;
  for (std::uint32_t py = 0; py < kSize; ++py) {
    for (std::uint32_t px = 0; px < kSize; ++px) {
      int shape = 0, wave = 0;
      for (int sy = 0; sy < kSub; ++sy) {
        for (int sx = 0; sx < kSub; ++sx) {
          double x = px + (sx + 0.5) / kSub, y = py + (sy + 0.5) / kSub;
          if (inside_rounded_square(x, y)) {
            ++shape;
            if (inside_wave(x, y)) ++wave;
          }
        }
      }
      double coverage = shape / double(kSub * kSub);
      // Divided by the covered points, not by all 16, so edge pixels keep their full colour and
      // only alpha fades. The test for 0 avoids a division by zero in the corners.
      double white = shape ? wave / double(shape) : 0.0;
      // Indigo background, white wave.
      auto mix = [&](double base) {
        return static_cast<std::uint8_t>(std::lround(base + (255.0 - base) * white));
      };
      std::uint8_t* p = &image.rgba[(std::size_t{py} * kSize + px) * 4];
      p[0] = mix(79);
      p[1] = mix(70);
      p[2] = mix(229);
      p[3] = static_cast<std::uint8_t>(std::lround(255.0 * coverage));
    }
  }
  return image;
}

}  // namespace murmurscope::config
