#include "e2e/support/popup_windows.h"

#include <algorithm>
#include <cstdint>

#include <cairo.h>

// Last: Xlib's macros must not reach the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace murmurscope::e2e {
namespace {

// A window can go between the listing and the look at it; Xlib's own handler would end the test.
int ignore_error(Display* /*display*/, XErrorEvent* /*error*/) { return 0; }

}  // namespace

std::vector<ScreenArea> popup_windows(const std::string& display_name) {
  std::vector<ScreenArea> found;
  Display* display = XOpenDisplay(display_name.c_str());
  if (display == nullptr) return found;
  const auto previous_handler = XSetErrorHandler(&ignore_error);
  Window root = DefaultRootWindow(display);
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, root, &root, &parent, &children, &count) != 0) {
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes attributes{};
      if (XGetWindowAttributes(display, children[i], &attributes) == 0) continue;
      if (attributes.override_redirect == 0 || attributes.map_state != IsViewable) continue;
      found.push_back(
          ScreenArea{children[i], attributes.x, attributes.y, attributes.width, attributes.height});
    }
    if (children != nullptr) XFree(children);
  }
  XSync(display, False);
  XSetErrorHandler(previous_handler);
  XCloseDisplay(display);
  return found;
}

std::expected<Lightness, std::string> screenshot_area(const std::string& display_name,
                                                      const ScreenArea& area,
                                                      const std::filesystem::path& png) {
  if (area.width <= 0 || area.height <= 0) return std::unexpected("the area is empty");
  Display* display = XOpenDisplay(display_name.c_str());
  if (display == nullptr) return std::unexpected("cannot open the display");
  // The root window's pixels are what the screen shows, the pop-up above the rest.
  XImage* image = XGetImage(display, DefaultRootWindow(display), area.x, area.y,
                            static_cast<unsigned>(area.width), static_cast<unsigned>(area.height),
                            AllPlanes, ZPixmap);
  if (image == nullptr) {
    XCloseDisplay(display);
    return std::unexpected("cannot read the area of the display");
  }
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, area.width, area.height);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  Lightness lightness;
  double sum = 0;
  for (int y = 0; y < area.height; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + y * stride);
    for (int x = 0; x < area.width; ++x) {
      const auto pixel = static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFF;
      row[x] = pixel;
      const double value = (0.2126 * ((pixel >> 16) & 0xFF) + 0.7152 * ((pixel >> 8) & 0xFF) +
                            0.0722 * (pixel & 0xFF)) /
                           255.0;
      sum += value;
      lightness.lightest = std::max(lightness.lightest, value);
    }
  }
  lightness.mean = sum / (static_cast<double>(area.width) * area.height);
  cairo_surface_mark_dirty(surface);
  const cairo_status_t written = cairo_surface_write_to_png(surface, png.c_str());
  cairo_surface_destroy(surface);
  XDestroyImage(image);
  XCloseDisplay(display);
  if (written != CAIRO_STATUS_SUCCESS) return std::unexpected("cannot write the PNG");
  return lightness;
}

}  // namespace murmurscope::e2e
