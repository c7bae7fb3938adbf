// An image as the shell hands it to a backend (window and tray icons, menu item icons). Plain
// data; any thread.
#pragma once

#include <cstdint>
#include <vector>

namespace murmurscope::shell {

struct Image {
  std::vector<std::uint8_t> rgba;  // row-major, 4 bytes per pixel
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Image&) const = default;
};

}  // namespace murmurscope::shell
