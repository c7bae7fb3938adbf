// The pop-ups on the X display as a user sees them, whichever program or toolkit part drew them:
// mapped override-redirect windows at the root (menus, option lists, tooltips), their places, and
// their pixels.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace murmurscope::e2e {

struct ScreenArea {
  unsigned long window = 0;  // the X window, 0 for an area of the screen alone
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const ScreenArea&) const = default;
};

// The shown pop-up windows, bottom to top.
std::vector<ScreenArea> popup_windows(const std::string& display);

// How an area of the screen looks: each pixel's lightness (0 black … 1 white, as the eye weighs
// red, green and blue) averaged, and the lightest one.
struct Lightness {
  double mean = 0;
  double lightest = 0;
};
// The area as drawn on the screen now, kept as a PNG file at `png`.
std::expected<Lightness, std::string> screenshot_area(const std::string& display,
                                                      const ScreenArea& area,
                                                      const std::filesystem::path& png);

}  // namespace murmurscope::e2e
