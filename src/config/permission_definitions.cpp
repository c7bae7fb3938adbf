/*
 * Builds the table of plugin permissions, keyed by plugin prefix, from space-separated lists of
 * command names. Most plugins go through commands_plugin alone, which turns each command into one
 * permission and names the default set. The opener and file-access plugins start the same way and
 * then have scope permissions, and for files also named sets, added by hand before they are moved
 * into the table. Permission names are linked to sets by text only, so a misspelt member is not
 * noticed here.
 */
#include "config/permission_definitions.h"

#include <sstream>

namespace murmurscope::config {
namespace {

using shell::PermissionDefinition;
using shell::PermissionSet;
using shell::PluginPermissions;
using shell::Scope;

// Splits on any run of whitespace, so doubled spaces do no harm and an empty text gives an empty
// list.
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::istringstream in{std::string(text)};
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

// "read_text_file" → "allow-read-text-file".
std::string allow_name(std::string command) {
  // The command is taken by value, so the caller's copy keeps its underscores and can still be
  // stored as the command itself.
  for (char& c : command)
    if (c == '_') c = '-';
  return "allow-" + command;
}

// A plugin whose permissions are one "allow-<command>" per command, with a default set of some
// of them.
PluginPermissions commands_plugin(std::string prefix, std::string_view commands,
                                  std::string_view default_commands) {
  PluginPermissions p;
  p.prefix = std::move(prefix);
  // Each permission pairs the hyphenated name with the untouched command: "open_url" becomes
  // "allow-open-url", which allows "open_url". It carries no scope of its own.
  for (auto& command : words(commands))
    p.permissions.push_back({allow_name(command), {command}, {}, std::nullopt});
  // The default names are not compared with the command list, so a word given only here would
  // refer to a permission that was never defined.
  for (auto& command : words(default_commands)) p.default_set.push_back(allow_name(command));
  return p;
}

// Makes a permission that allows no command and only contributes scope, so it has effect only next
// to permissions that allow commands. Each value becomes its own one-key entry, such as {"url":
// "tel:*"}, rather than all values sharing one entry.
PermissionDefinition scope_only(std::string name, std::string_view key,
                                std::initializer_list<const char*> objects) {
  Scope scope;
  for (const char* value : objects) scope.allow.push_back({{std::string(key), value}});
  return {std::move(name), {}, {}, std::move(scope)};
}

std::vector<std::string> allow_names(std::string_view commands) {
  std::vector<std::string> out;
  for (auto& command : words(commands)) out.push_back(allow_name(command));
  return out;
}

// Where a list spans several literals, the space before each closing quote matters: adjacent
// literals are joined as they stand, and without it two command names would fuse into one. The
// write and read lists share no name, so joining them for the file plugin defines each permission
// once.
constexpr std::string_view kFsWrite =
    "copy_file create ftruncate mkdir remove rename truncate write write_file write_text_file";
constexpr std::string_view kFsRead =
    "exists fstat lstat open read read_dir read_file read_text_file read_text_file_lines "
    "read_text_file_lines_next seek stat unwatch watch";

}  // namespace

shell::PluginPermissionTable plugin_permission_definitions() {
  shell::PluginPermissionTable table;
  auto add = [&](PluginPermissions p) {
    // The prefix is copied out first because it serves as the key while the object that holds it
    // is moved into the table.
    std::string prefix = p.prefix;
    table.emplace(std::move(prefix), std::move(p));
  };

  // The shell's built-in plugins.
  constexpr std::string_view kAppDefault =
      "bundle_type identifier name register_listener remove_listener supports_multiple_windows "
      "version shell_version";
  // default_window_icon gets a permission but stays out of the default set, so it has to be
  // granted by name. The joined string is a temporary, which is fine because the words are copied
  // out before the call ends.
  add(commands_plugin("core:app", std::string("default_window_icon ") + std::string(kAppDefault),
                      kAppDefault));
  add(commands_plugin("core:event", "emit emit_to listen unlisten",
                      "emit emit_to listen unlisten"));
  add(commands_plugin("core:image", "from_bytes from_path new rgba size",
                      "from_bytes from_path new rgba size"));
  constexpr std::string_view kMenu =
      "append create_default get insert is_checked is_enabled items new popup prepend remove "
      "remove_at set_accelerator set_as_app_menu set_as_help_menu_for_nsapp set_as_window_menu "
      "set_as_windows_menu_for_nsapp set_checked set_enabled set_icon set_text text";
  add(commands_plugin("core:menu", kMenu, kMenu));
  constexpr std::string_view kPath =
      "basename dirname extname is_absolute join normalize resolve resolve_directory";
  add(commands_plugin("core:path", kPath, kPath));
  add(commands_plugin("core:resources", "close", "close"));
  constexpr std::string_view kTray =
      "get_by_id new remove_by_id set_icon set_icon_as_template set_icon_with_as_template "
      "set_menu set_show_menu_on_left_click set_temp_dir_path set_title set_tooltip set_visible";
  add(commands_plugin("core:tray", kTray, kTray));
  constexpr std::string_view kWebviewDefault =
      "get_all_webviews internal_toggle_devtools webview_position webview_size";
  add(commands_plugin("core:webview",
                      std::string("create_webview_window ") + std::string(kWebviewDefault),
                      kWebviewDefault));
  constexpr std::string_view kWindowRead =
      "activity_name available_monitors current_monitor cursor_position get_all_windows "
      "inner_position inner_size internal_toggle_maximize is_always_on_top is_closable "
      "is_decorated is_enabled is_focused is_fullscreen is_maximizable is_maximized "
      "is_minimizable is_minimized is_resizable is_visible monitor_from_point outer_position "
      "outer_size primary_monitor scale_factor scene_identifier theme title";
  constexpr std::string_view kWindowWrite =
      "center close create destroy hide maximize minimize set_always_on_top set_closable "
      "set_content_protected set_decorations set_effects set_focus set_fullscreen "
      "set_ignore_cursor_events set_maximizable set_minimizable set_position set_resizable "
      "set_shadow set_size set_size_constraints set_title_bar_style "
      "set_visible_on_all_workspaces show start_dragging toggle_maximize unminimize";
  // The defaults are the first list alone. Commands of the second list, such as set_size, are
  // defined but need a grant of their own.
  add(commands_plugin("core:window", std::string(kWindowRead) + " " + std::string(kWindowWrite),
                      kWindowRead));

  // "core:default": the default sets of the nine built-in plugins (members are full identifiers).
  PluginPermissions core;
  // This entry defines no permissions. Its members point into other plugins, as in
  // "core:window:default", which is why they are written in full while other sets use names local
  // to their plugin. A further built-in plugin must be added to this list to become part of the
  // core default.
  core.prefix = "core";
  for (const char* plugin :
       {"app", "event", "image", "menu", "path", "resources", "tray", "webview", "window"})
    core.default_set.push_back(std::string("core:") + plugin + ":default");
  add(std::move(core));

  add(commands_plugin("autostart", "disable enable is_enabled", "disable enable is_enabled"));
  add(commands_plugin("deep-link", "get_current", "get_current"));
  // An empty default list leaves the default set empty, so each of these commands has to be
  // granted individually.
  add(commands_plugin("dialog", "ask confirm message", ""));
  add(commands_plugin("global-shortcut", "register", ""));
  add(commands_plugin("clipboard-manager", "read_image read_text write_html write_text", ""));
  add(commands_plugin("log", "log", "log"));
  constexpr std::string_view kStore =
      "clear delete entries get get_store has keys length load reload reset save set values";
  add(commands_plugin("store", kStore, kStore));
  constexpr std::string_view kNotification =
      "batch cancel check_permissions create_channel delete_channel get_active get_pending "
      "is_permission_granted list_channels notify permission_state register_action_types "
      "register_listener remove_active request_permission show";
  add(commands_plugin("notification", kNotification, kNotification));
  add(commands_plugin("shell", "open", "open"));
  add(commands_plugin("http", "fetch fetch_cancel fetch_read_body fetch_send",
                      "fetch fetch_cancel fetch_read_body fetch_send"));

  PluginPermissions opener = commands_plugin("opener", "open_path open_url reveal_item_in_dir", "");
  opener.permissions.push_back(
      scope_only("allow-default-urls", "url", {"mailto:*", "tel:*", "http://*", "https://*"}));
  // Replaces the empty default set. It brings the address patterns along with allow-open-url, and
  // leaves out open_path, which needs its own grant.
  opener.default_set = {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"};
  add(std::move(opener));

  PluginPermissions fs =
      commands_plugin("fs", std::string(kFsWrite) + " " + std::string(kFsRead), "");
  fs.permissions.push_back(
      scope_only("scope-applocaldata-recursive", "path", {"$APPLOCALDATA", "$APPLOCALDATA/**"}));
  fs.permissions.push_back(
      scope_only("scope-applocaldata", "path", {"$APPLOCALDATA", "$APPLOCALDATA/*"}));
  fs.permissions.push_back(scope_only("scope-applocaldata-index", "path", {"$APPLOCALDATA"}));
  fs.permissions.push_back(
      scope_only("scope-resource-recursive", "path", {"$RESOURCE", "$RESOURCE/**"}));
  fs.sets.push_back({"write-all", allow_names(kFsWrite)});
  fs.sets.push_back({"read-all", allow_names(kFsRead)});
  // Members may be permissions or other sets, so whoever expands this must follow sets within
  // sets. Here that gives one scope permission plus the ten write commands of "write-all".
  fs.sets.push_back(
      {"allow-applocaldata-write-recursive", {"scope-applocaldata-recursive", "write-all"}});
  fs.sets.push_back({"allow-applocaldata-write", {"scope-applocaldata", "write-all"}});
  fs.sets.push_back({"allow-resource-read-recursive", {"scope-resource-recursive", "read-all"}});
  // Mostly reading commands, with mkdir the one name from the write list. No scope is included, so
  // the paths must come from another grant.
  fs.default_set = allow_names(
      "mkdir exists read_dir read_file read_text_file read_text_file_lines "
      "read_text_file_lines_next");
  add(std::move(fs));

  return table;
}

}  // namespace murmurscope::config
