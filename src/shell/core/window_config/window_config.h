// The shell's window description record: every setting a window can be created with, with the
// value each takes when a description leaves it out. The declared windows of the configuration
// are such records, and the interface's window-creation options are read into one with
// `from_json`. Plain data: any thread may build, copy or read one.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace murmurscope::shell {

// Title of a window whose description names none.
inline constexpr std::string_view kDefaultWindowTitle = "Murmurscope";

struct PreventOverflowMargin {
  std::uint32_t width = 0;   // physical pixels kept free at the right
  std::uint32_t height = 0;  // physical pixels kept free at the bottom
  bool operator==(const PreventOverflowMargin&) const = default;
};

// `true`/`false`, or a margin to keep from the monitor's edges.
using PreventOverflow = std::variant<bool, PreventOverflowMargin>;

struct LogicalPosition {
  double x = 0;
  double y = 0;
  bool operator==(const LogicalPosition&) const = default;
};

struct Color {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  std::uint8_t alpha = 255;
  bool operator==(const Color&) const = default;
};

enum class Theme { kLight, kDark };
enum class TitleBarStyle { kVisible, kTransparent, kOverlay };
enum class BackgroundThrottling { kDisabled, kSuspend, kThrottle };
enum class ScrollBarStyle { kDefault, kFluentOverlay };

struct WindowEffectsConfig {
  std::vector<std::string> effects;  // effect names, passed to the backend as they are
  std::optional<std::string> state;  // "followsWindowActiveState", "active" or "inactive"
  std::optional<double> radius;
  std::optional<Color> color;
  bool operator==(const WindowEffectsConfig&) const = default;
};

struct WindowConfig {
  std::string label = "main";
  bool create = true;
  // Page address as written: a path inside the embedded interface ("index.html?page=search")
  // or a full address ("https://…"); see url_is_external().
  std::string url = "index.html";
  std::optional<std::string> user_agent;
  bool drag_drop_enabled = true;
  bool center = false;
  std::optional<double> x;  // logical pixels
  std::optional<double> y;
  double width = 800;  // logical pixels
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  std::optional<PreventOverflow> prevent_overflow;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  std::string title = std::string(kDefaultWindowTitle);
  bool fullscreen = false;
  bool focus = true;  // take focus when shown
  bool focusable = true;
  bool transparent = false;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_bottom = false;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  std::optional<std::string> window_classname;
  std::optional<Theme> theme;
  TitleBarStyle title_bar_style = TitleBarStyle::kVisible;
  std::optional<LogicalPosition> traffic_light_position;
  bool hidden_title = false;
  bool accept_first_mouse = false;
  std::optional<std::string> tabbing_identifier;
  std::optional<std::string> additional_browser_args;
  bool shadow = true;
  std::optional<WindowEffectsConfig> window_effects;
  bool incognito = false;
  std::optional<std::string> parent;  // label of the parent window
  std::optional<std::string> proxy_url;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;
  std::optional<bool> devtools;
  std::optional<Color> background_color;
  std::optional<BackgroundThrottling> background_throttling;
  bool javascript_disabled = false;
  bool allow_link_preview = true;
  bool disable_input_accessory_view = false;
  std::optional<std::string> data_directory;
  std::optional<std::array<std::uint8_t, 16>> data_store_identifier;
  ScrollBarStyle scroll_bar_style = ScrollBarStyle::kDefault;
  std::optional<std::string> activity_name;
  std::optional<std::string> created_by_activity_name;
  std::optional<std::string> requested_by_scene_identifier;
  bool general_autofill_enabled = true;

  bool operator==(const WindowConfig&) const = default;

  // Reads a description with the camelCase keys. Keys it does not know are ignored; a known key
  // with a value of the wrong type, or a label the shell cannot use, is an error whose text names
  // the key. `null` for an optional setting means "none".
  static std::expected<WindowConfig, std::string> from_json(const nlohmann::json& value);
  // Every setting under its key; absent optionals are written as null. from_json reads it back.
  nlohmann::json to_json() const;

  // True when `url` is a full address (it has a scheme) rather than a path of the embedded
  // interface.
  bool url_is_external() const;
};

// Labels are letters, digits and "-", "/", ":", "_"; never empty.
bool is_valid_window_label(std::string_view label);

}  // namespace murmurscope::shell
