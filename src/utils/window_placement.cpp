/*
 * Gathers what the shell reports about the tray, windows and monitors, and leaves the coordinate
 * arithmetic to the coachmark functions. The two commands stop at the first required step that
 * fails and return its text, while place_window_under_cursor logs failures and falls back to
 * another monitor.
 */
#include "utils/window_placement.h"

#include "log_pipeline/log.h"
#include "shell/core/app/tray.h"
#include "utils/coachmark_placement.h"

namespace murmurscope::utils {

std::expected<void, std::string> show_tray_coachmark(const shell::AppHandle& app) {
  auto tray = app.tray_by_id(kTrayIconId);
  if (!tray) return std::unexpected("Tray icon not found");
  auto icon_rect = tray->rect();
  if (!icon_rect) return std::unexpected(icon_rect.error().display());
  auto window = app.get_window(kCoachmarkWindowLabel);
  if (!window) return std::unexpected("Tray coachmark window not found");

  // An unreadable or non-positive scale leaves the fallback of 1.0 in place, so coachmark_position
  // has a valid divisor.
  double scale = kFallbackScaleFactor;
  if (auto factor = window->scale_factor(); factor && *factor > 0) scale = *factor;
  // A failed query is not an error here: `monitor` stays empty and coachmark_position uses its
  // fixed sizes.
  std::optional<shell::Monitor> monitor;
  if (auto current = window->current_monitor(); current) monitor = *current;

  shell::LogicalPosition position = coachmark_position(*icon_rect, scale, monitor);
  // Moved before it is shown, so that the hint does not appear at its previous place first.
  if (auto moved = window->set_position(position); !moved)
    return std::unexpected(moved.error().display());
  if (auto shown = window->show(); !shown) return std::unexpected(shown.error().display());
  if (auto focused = window->set_focus(); !focused)
    return std::unexpected(focused.error().display());
  return {};
}

std::expected<std::array<double, 4>, std::string> get_monitor_bounds_from_window_bounds(
    const shell::AppHandle& app) {
  auto window = app.get_window(kMainWindowLabel);
  if (!window) return std::unexpected("no window named 'main'");
  auto monitor = window->current_monitor();
  if (!monitor)
    return std::unexpected(
        fmt::format("failed to get current monitor: {}", monitor.error().display()));
  // Two layers are unwrapped: the outer result tells whether the query worked, the inner optional
  // whether it found a monitor.
  if (!*monitor) return std::unexpected("no monitor found");
  return logical_monitor_bounds(**monitor);
}

std::optional<shell::Monitor> place_window_under_cursor(const shell::Window& window) {
  // Only a monitor actually found under the cursor returns from this chain. A failed query, or a
  // point that lies on no monitor, goes on to the primary one.
  if (auto cursor = window.cursor_position(); !cursor) {
    log::warn(kTarget, "update window: failed to query cursor position: {}",
              cursor.error().display());
  } else if (auto under = window.monitor_from_point(*cursor); !under) {
    log::warn(kTarget, "update window: failed to resolve monitor under cursor: {}",
              under.error().display());
  } else if (*under) {
    return *under;
  }
  auto primary = window.primary_monitor();
  if (!primary) {
    log::error(kTarget, "update window: failed to query primary monitor: {}",
               primary.error().display());
    return std::nullopt;
  }
  // May itself be empty when the query worked but there is no primary monitor; the caller has to
  // check.
  return *primary;
}

}  // namespace murmurscope::utils
