/*
 * Asks GDK for the monitors and the pointer of the default display and multiplies its application
 * pixels by the monitor's integer scale. The queries go through display() first, so without an
 * open display they return a backend error. A display without monitors is no error: it gives an
 * empty list or an empty optional.
 */
#include "shell/gtk/gtk_monitors.h"

namespace murmurscope::shell::gtk {
namespace {

// At scale 2 a rectangle at (100, 50) of 800 by 600 becomes (200, 100) and 1600 by 1200. A
// position may stay negative, but a negative size becomes 0, as the cast to unsigned would turn it
// into a huge one.
PhysicalRect scaled(const GdkRectangle& rect, int scale) {
  return PhysicalRect{{rect.x * scale, rect.y * scale},
                      {static_cast<std::uint32_t>(std::max(0, rect.width * scale)),
                       static_cast<std::uint32_t>(std::max(0, rect.height * scale))}};
}

ShellResult<GdkDisplay*> display() {
  GdkDisplay* found = gdk_display_get_default();
  if (found == nullptr) return std::unexpected(ShellError::backend("no display is open"));
  return found;
}

}  // namespace

Monitor to_monitor(GdkMonitor* monitor) {
  GdkRectangle geometry{};
  GdkRectangle work_area{};
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work_area);
  int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
  Monitor result;
  // GDK may know no model; the name then keeps its default, since a null pointer must not reach
  // the string.
  if (const char* model = gdk_monitor_get_model(monitor); model != nullptr) result.name = model;
  PhysicalRect bounds = scaled(geometry, scale);
  result.position = bounds.position;
  result.size = bounds.size;
  result.work_area = scaled(work_area, scale);
  result.scale_factor = scale;
  return result;
}

ShellResult<std::vector<Monitor>> gdk_monitors() {
  auto found = display();
  if (!found) return std::unexpected(found.error());
  std::vector<Monitor> monitors;
  int count = gdk_display_get_n_monitors(*found);
  for (int i = 0; i < count; ++i) {
    if (GdkMonitor* monitor = gdk_display_get_monitor(*found, i); monitor != nullptr) {
      monitors.push_back(to_monitor(monitor));
    }
  }
  return monitors;
}

ShellResult<std::optional<Monitor>> gdk_primary_monitor() {
  auto found = display();
  if (!found) return std::unexpected(found.error());
  GdkMonitor* monitor = gdk_display_get_primary_monitor(*found);
  if (monitor == nullptr && gdk_display_get_n_monitors(*found) > 0)
    monitor = gdk_display_get_monitor(*found, 0);
  if (monitor == nullptr) return std::optional<Monitor>{};
  return std::optional<Monitor>(to_monitor(monitor));
}

ShellResult<PhysicalPosition> gdk_cursor_position() {
  auto found = display();
  if (!found) return std::unexpected(found.error());
  GdkSeat* seat = gdk_display_get_default_seat(*found);
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return std::unexpected(ShellError::backend("the display has no pointer"));
  int x = 0;
  int y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // GDK answers with the nearest monitor for any point, which is right for the scale here.
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(*found, x, y);
  // Without a monitor at the point the position is returned unscaled.
  int scale = monitor != nullptr ? std::max(1, gdk_monitor_get_scale_factor(monitor)) : 1;
  return PhysicalPosition{x * scale, y * scale};
}

}  // namespace murmurscope::shell::gtk
