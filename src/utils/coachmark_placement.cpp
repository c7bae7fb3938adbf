/*
 * Computes the tray hint's corner and a monitor's bounds by plain arithmetic on the values passed
 * in. Physical sizes are divided by a scale first, so that they can be combined with the logical
 * constants; that scale must be above zero.
 */
#include "utils/coachmark_placement.h"

namespace murmurscope::utils {

shell::LogicalPosition coachmark_position(const std::optional<shell::Rect>& icon_rect, double scale,
                                          const std::optional<shell::Monitor>& monitor,
                                          FallbackCorner corner) {
  double monitor_height = kFallbackMonitorHeight;
  std::optional<double> monitor_width;
  if (monitor) {
    monitor_width = monitor->size.width / scale;
    monitor_height = monitor->size.height / scale;
  }
  if (!icon_rect) {
    // A monitor 1920 by 1080 at scale 1 gives x = 1920 - 300 - 16 = 1604, the same as the fixed
    // fallback, and a bottom corner at y = 1080 - 88 - 48 = 944.
    double x = monitor_width ? *monitor_width - kCoachmarkWidth - kCoachmarkRightMargin
                             : kCoachmarkFallbackX;
    if (corner == FallbackCorner::TopRight) return {x, kCoachmarkTopMargin};
    return {x, monitor_height - kCoachmarkHeight - kCoachmarkBottomMargin};
  }
  shell::LogicalPosition icon = shell::to_logical(icon_rect->position, scale);
  shell::LogicalSize icon_size = shell::to_logical(icon_rect->size, scale);
  // Centres the hint under or over the icon, as the offset is half its width. An icon at logical
  // (1000, 20), 24 by 24, gives x = 1000 + 12 - 150 = 862 and, in the upper half, y = 20 + 24 + 4
  // = 48.
  double x = icon.x + icon_size.width / 2 - kCoachmarkCentringOffset;
  // An icon exactly at mid-height counts as the upper half.
  double y = icon.y > monitor_height / 2 ? icon.y - kCoachmarkHeight - kCoachmarkGap
                                         : icon.y + icon_size.height + kCoachmarkGap;
  return {x, y};
}

std::array<double, 4> logical_monitor_bounds(const shell::Monitor& monitor) {
  const double f = monitor.scale_factor;
  return {monitor.position.x / f, monitor.position.y / f, monitor.size.width / f,
          monitor.size.height / f};
}

}  // namespace murmurscope::utils
