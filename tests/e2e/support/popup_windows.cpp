/*
 * Looks at the X display from outside the program under test, with a short-lived connection for
 * the window list and a screen grab for the pixels. popup_windows() yields areas that
 * screenshot_area() can measure and save; the latter needs only the rectangle, not the window.
 */
#include "e2e/support/popup_windows.h"

#include <algorithm>
#include <cstdint>

#include "e2e/support/desktop.h"

// Last: Xlib's macros must not reach the headers above.
#include <X11/Xlib.h>

namespace murmurscope::e2e {
namespace {

// A window can go between the listing and the look at it; Xlib's own handler would end the test.
int ignore_error(Display* /*display*/, XErrorEvent* /*error*/) { return 0; }

}  // namespace

std::vector<ScreenArea> popup_windows(const std::string& display_name) {
  std::vector<ScreenArea> found;
  Display* display = XOpenDisplay(display_name.c_str());
  if (display == nullptr) return found;
  // The handler is global to the process, so the previous one is put back before returning.
  const auto previous_handler = XSetErrorHandler(&ignore_error);
  Window root = DefaultRootWindow(display);
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, root, &root, &parent, &children, &count) != 0) {
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes attributes{};
      // Zero means the window has gone since the listing; it is skipped.
      if (XGetWindowAttributes(display, children[i], &attributes) == 0) continue;
      if (attributes.override_redirect == 0 || attributes.map_state != IsViewable) continue;
      found.push_back(
          ScreenArea{children[i], attributes.x, attributes.y, attributes.width, attributes.height});
    }
    if (children != nullptr) XFree(children);
  }
  // Waits for the server's outstanding errors while they are still ignored; later they would reach
  // the restored handler.
  XSync(display, False);
  XSetErrorHandler(previous_handler);
  XCloseDisplay(display);
  return found;
}

std::expected<Lightness, std::string> screenshot_area(const std::string& display,
                                                      const ScreenArea& area,
                                                      const std::filesystem::path& png) {
  // Also keeps the mean below from dividing by zero pixels.
  if (area.width <= 0 || area.height <= 0) return std::unexpected("the area is empty");
  auto image = read_screen(display, area.x, area.y, area.width, area.height);
  if (!image) return std::unexpected(image.error());
  Lightness lightness;
  double sum = 0;
  for (const std::uint32_t pixel : image->pixels) {
    // The weights add up to 1, so white gives 1.0 and pure red 0.2126.
    const double value = (0.2126 * ((pixel >> 16) & 0xFF) + 0.7152 * ((pixel >> 8) & 0xFF) +
                          0.0722 * (pixel & 0xFF)) /
                         255.0;
    sum += value;
    lightness.lightest = std::max(lightness.lightest, value);
  }
  lightness.mean = sum / static_cast<double>(image->pixels.size());
  if (auto written = write_png(*image, png); !written) return std::unexpected(written.error());
  return lightness;
}

}  // namespace murmurscope::e2e
