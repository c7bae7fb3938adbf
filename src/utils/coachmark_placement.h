// Where the tray hint ("tray-coachmark") goes and what the monitor bounds of a window are, as
// pure functions over what the shell reports. Any thread.
#pragma once

#include <array>
#include <optional>

#include "shell/core/app/geometry.h"

namespace murmurscope::utils {

// Logical units.
inline constexpr double kCoachmarkWidth = 300;
inline constexpr double kCoachmarkHeight = 88;
inline constexpr double kCoachmarkRightMargin = 16;
inline constexpr double kCoachmarkBottomMargin = 48;
// Below the top panel of the Linux desktops (24 to 32 pixels high).
inline constexpr double kCoachmarkTopMargin = 36;
inline constexpr double kCoachmarkGap = 4;
inline constexpr double kCoachmarkCentringOffset = 150;
inline constexpr double kCoachmarkFallbackX = 1604;
inline constexpr double kFallbackMonitorHeight = 1080;
inline constexpr double kFallbackScaleFactor = 1.0;

// Where the coachmark goes when the tray icon's place is unknown: where the platform's tray is.
// Linux desktops keep their status icons in a top panel (GNOME, KDE's default aside, Xfce,
// Cinnamon's top layouts), and their tray tells no place (appindicator): the top-right corner,
// so the arrow points up at the panel. Elsewhere the taskbar's tray is at the bottom right.
enum class FallbackCorner { TopRight, BottomRight };
#if defined(__linux__)
inline constexpr FallbackCorner kFallbackCorner = FallbackCorner::TopRight;
#else
inline constexpr FallbackCorner kFallbackCorner = FallbackCorner::BottomRight;
#endif

// The coachmark's top-left corner. `scale` is the coachmark window's scale factor, `monitor`
// the monitor that shows it (nothing when it cannot be read), `icon_rect` the tray icon's place
// (nothing when the platform does not tell). The monitor's position is not used.
shell::LogicalPosition coachmark_position(const std::optional<shell::Rect>& icon_rect, double scale,
                                          const std::optional<shell::Monitor>& monitor,
                                          FallbackCorner corner = kFallbackCorner);

// The monitor's full bounds (not its work area) in logical units: x, y, width, height.
std::array<double, 4> logical_monitor_bounds(const shell::Monitor& monitor);

}  // namespace murmurscope::utils
