// The default window icon: a 32 × 32 image of 8-bit RGBA samples (4,096 bytes) with fully
// transparent corners. Pure; any thread.
#pragma once

#include <cstdint>
#include <vector>

namespace murmurscope::config {

struct RgbaImage {
  std::vector<std::uint8_t> rgba;  // row-major, 4 bytes per pixel
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const RgbaImage&) const = default;
};

RgbaImage default_window_icon();

}  // namespace murmurscope::config
