// Window placement on the screen: the tray hint next to the tray icon, the monitor bounds the
// interface places its own windows by, and the monitor for the update card. The two commands run
// on the main thread (any thread works: window calls are carried to it); place_window_under_cursor
// is called on the main thread by the update window code.
#pragma once

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "shell/core/app/app_handle.h"
#include "shell/core/app/window.h"

namespace murmurscope::utils {

inline constexpr std::string_view kTarget = "Murmurscope::utils";

inline constexpr std::string_view kTrayIconId = "murmurscope-tray-icon";
inline constexpr std::string_view kCoachmarkWindowLabel = "tray-coachmark";
inline constexpr std::string_view kMainWindowLabel = "main";

// Places "tray-coachmark" by the tray icon, shows it and gives it the focus. Errors: "Tray icon
// not found", "Tray coachmark window not found", or the shell's text of the first step that
// failed.
std::expected<void, std::string> show_tray_coachmark(const shell::AppHandle& app);

// The logical bounds [x, y, width, height] of the monitor that shows "main". Errors: "no window
// named 'main'", "failed to get current monitor: {}", "no monitor found".
std::expected<std::array<double, 4>, std::string> get_monitor_bounds_from_window_bounds(
    const shell::AppHandle& app);

// The monitor under the cursor, else the primary monitor, else nothing; logs what failed and
// never fails itself.
std::optional<shell::Monitor> place_window_under_cursor(const shell::Window& window);

}  // namespace murmurscope::utils
