// The shell's own page plugins, each under its command prefix: "window", "webview", "app",
// "path", "menu", "tray", "resources" and "image" (the event commands live in the router). They
// share one resource table and one menu service per set. Register them with
// register_builtin_plugins(builder) before build(); the commands still pass the runtime
// authority like every plugin command. Main thread.
//
// Commands that mean nothing on this platform: the mobile facts ("window|activity_name",
// "window|scene_identifier") answer null; the macOS-only menu and tray settings
// ("menu|set_as_help_menu_for_nsapp", "menu|set_as_windows_menu_for_nsapp",
// "tray|set_icon_as_template", "tray|set_title") and the tray's temporary-folder setting are
// accepted without effect; "window|set_effects" and the mobile app listeners
// ("app|register_listener", "app|remove_listener") are refused with "… is not available on this
// platform".
//
// Argument forms are listed in builtin_support.h (geometry, resource ids) and menu_plugin.cpp
// (menus). Window commands act on the caller's window unless "label" names another; a menu
// choice reaches the webview that made the item as kMenuEvent. Closing a tray icon's resource id
// keeps the icon; "tray|remove_by_id" removes it.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "shell/core/app/app.h"
#include "shell/core/app/plugin.h"

namespace murmurscope::shell::builtin {

// The shell's own version, which "plugin:app|shell_version" reports.
inline constexpr std::string_view kShellVersion = "1.0.0";
// Sent to the webview that made a tray icon with "plugin:tray|new", for each of its events;
// payload {id, type: "Click" | "DoubleClick" | "Enter" | "Move" | "Leave", button, buttonState,
// position, rect}.
inline constexpr std::string_view kTrayEvent = "shell://tray-event";

std::vector<std::unique_ptr<Plugin>> builtin_plugins();
Builder& register_builtin_plugins(Builder& builder);

}  // namespace murmurscope::shell::builtin
