/*
 * Builds the tables that say which commands are granted, how often, and with which scopes. kRows
 * is the source: resolved_tables turns each row into a list of grants under the command's key,
 * made by standard_grant, then adds the HTTP command scopes that some grants point to and the
 * global scopes of "fs" and "opener". The numbers in a row are places in
 * capability_permission_texts(): 62 in the HTTP rows is "http:default". Only the HTTP scopes
 * depend on the settings; the rest is the same on each call.
 */
#include "config/command_grants.h"

#include "config/capability.h"

namespace murmurscope::config {
namespace {

// One row per granted command: the capability entries that reach it (each gives one grant) and
// the command scope of the HTTP commands. Reviewed data; the derivation from the capability is
// checked by the tests, not repeated at run time.
constexpr CommandGrantRow kRows[] = {
    {"plugin:app|bundle_type", {2, 3, 0}, 2, std::nullopt},
    {"plugin:app|default_window_icon", {1, 0, 0}, 1, std::nullopt},
    {"plugin:app|identifier", {2, 3, 0}, 2, std::nullopt},
    {"plugin:app|name", {2, 3, 0}, 2, std::nullopt},
    {"plugin:app|register_listener", {2, 3, 0}, 2, std::nullopt},
    {"plugin:app|remove_listener", {2, 3, 0}, 2, std::nullopt},
    {"plugin:app|shell_version", {2, 3, 0}, 2, std::nullopt},
    {"plugin:app|supports_multiple_windows", {2, 3, 0}, 2, std::nullopt},
    {"plugin:app|version", {2, 3, 0}, 2, std::nullopt},
    {"plugin:autostart|disable", {37, 0, 0}, 1, std::nullopt},
    {"plugin:autostart|enable", {37, 0, 0}, 1, std::nullopt},
    {"plugin:autostart|is_enabled", {37, 0, 0}, 1, std::nullopt},
    {"plugin:clipboard-manager|read_image", {64, 0, 0}, 1, std::nullopt},
    {"plugin:clipboard-manager|read_text", {59, 0, 0}, 1, std::nullopt},
    {"plugin:clipboard-manager|write_html", {60, 0, 0}, 1, std::nullopt},
    {"plugin:clipboard-manager|write_text", {58, 0, 0}, 1, std::nullopt},
    {"plugin:deep-link|get_current", {38, 0, 0}, 1, std::nullopt},
    {"plugin:dialog|ask", {39, 0, 0}, 1, std::nullopt},
    {"plugin:dialog|confirm", {40, 0, 0}, 1, std::nullopt},
    {"plugin:dialog|message", {56, 0, 0}, 1, std::nullopt},
    {"plugin:event|emit", {3, 4, 0}, 2, std::nullopt},
    {"plugin:event|emit_to", {3, 4, 0}, 2, std::nullopt},
    {"plugin:event|listen", {3, 4, 0}, 2, std::nullopt},
    {"plugin:event|unlisten", {3, 4, 0}, 2, std::nullopt},
    {"plugin:fs|copy_file", {42, 43, 0}, 2, std::nullopt},
    {"plugin:fs|create", {42, 43, 0}, 2, std::nullopt},
    {"plugin:fs|exists", {45, 46, 0}, 2, std::nullopt},
    {"plugin:fs|fstat", {45, 0, 0}, 1, std::nullopt},
    {"plugin:fs|ftruncate", {42, 43, 0}, 2, std::nullopt},
    {"plugin:fs|lstat", {45, 0, 0}, 1, std::nullopt},
    {"plugin:fs|mkdir", {42, 43, 46}, 3, std::nullopt},
    {"plugin:fs|open", {45, 0, 0}, 1, std::nullopt},
    {"plugin:fs|read", {45, 0, 0}, 1, std::nullopt},
    {"plugin:fs|read_dir", {45, 46, 0}, 2, std::nullopt},
    {"plugin:fs|read_file", {45, 46, 0}, 2, std::nullopt},
    {"plugin:fs|read_text_file", {44, 45, 46}, 3, std::nullopt},
    {"plugin:fs|read_text_file_lines", {45, 46, 0}, 2, std::nullopt},
    {"plugin:fs|read_text_file_lines_next", {45, 46, 0}, 2, std::nullopt},
    {"plugin:fs|remove", {42, 43, 0}, 2, std::nullopt},
    {"plugin:fs|rename", {42, 43, 0}, 2, std::nullopt},
    {"plugin:fs|seek", {45, 0, 0}, 1, std::nullopt},
    {"plugin:fs|stat", {45, 0, 0}, 1, std::nullopt},
    {"plugin:fs|truncate", {42, 43, 0}, 2, std::nullopt},
    {"plugin:fs|unwatch", {45, 0, 0}, 1, std::nullopt},
    {"plugin:fs|watch", {45, 0, 0}, 1, std::nullopt},
    {"plugin:fs|write", {42, 43, 0}, 2, std::nullopt},
    {"plugin:fs|write_file", {42, 43, 0}, 2, std::nullopt},
    {"plugin:fs|write_text_file", {42, 43, 0}, 2, std::nullopt},
    {"plugin:global-shortcut|register", {41, 0, 0}, 1, std::nullopt},
    {"plugin:http|fetch", {62, 0, 0}, 1, 1},
    {"plugin:http|fetch_cancel", {62, 0, 0}, 1, 2},
    {"plugin:http|fetch_read_body", {62, 0, 0}, 1, 3},
    {"plugin:http|fetch_send", {62, 0, 0}, 1, 4},
    {"plugin:image|from_bytes", {3, 0, 0}, 1, std::nullopt},
    {"plugin:image|from_path", {3, 0, 0}, 1, std::nullopt},
    {"plugin:image|new", {3, 0, 0}, 1, std::nullopt},
    {"plugin:image|rgba", {3, 0, 0}, 1, std::nullopt},
    {"plugin:image|size", {3, 0, 0}, 1, std::nullopt},
    {"plugin:log|log", {61, 0, 0}, 1, std::nullopt},
    {"plugin:menu|append", {3, 5, 0}, 2, std::nullopt},
    {"plugin:menu|create_default", {3, 5, 0}, 2, std::nullopt},
    {"plugin:menu|get", {3, 5, 0}, 2, std::nullopt},
    {"plugin:menu|insert", {3, 5, 0}, 2, std::nullopt},
    {"plugin:menu|is_checked", {3, 5, 0}, 2, std::nullopt},
    {"plugin:menu|is_enabled", {3, 5, 0}, 2, std::nullopt},
    {"plugin:menu|items", {3, 5, 0}, 2, std::nullopt},
    {"plugin:menu|new", {3, 5, 0}, 2, std::nullopt},
    {"plugin:menu|popup", {3, 5, 0}, 2, std::nullopt},
    {"plugin:menu|prepend", {3, 5, 0}, 2, std::nullopt},
    {"plugin:menu|remove", {3, 5, 0}, 2, std::nullopt},
    {"plugin:menu|remove_at", {3, 5, 0}, 2, std::nullopt},
    {"plugin:menu|set_accelerator", {3, 5, 0}, 2, std::nullopt},
    {"plugin:menu|set_as_app_menu", {3, 5, 0}, 2, std::nullopt},
    {"plugin:menu|set_as_help_menu_for_nsapp", {3, 5, 0}, 2, std::nullopt},
    {"plugin:menu|set_as_window_menu", {3, 5, 0}, 2, std::nullopt},
    {"plugin:menu|set_as_windows_menu_for_nsapp", {3, 5, 0}, 2, std::nullopt},
    {"plugin:menu|set_checked", {3, 5, 0}, 2, std::nullopt},
    {"plugin:menu|set_enabled", {3, 5, 0}, 2, std::nullopt},
    {"plugin:menu|set_icon", {3, 5, 0}, 2, std::nullopt},
    {"plugin:menu|set_text", {3, 5, 0}, 2, std::nullopt},
    {"plugin:menu|text", {3, 5, 0}, 2, std::nullopt},
    {"plugin:notification|batch", {49, 0, 0}, 1, std::nullopt},
    {"plugin:notification|cancel", {49, 0, 0}, 1, std::nullopt},
    {"plugin:notification|check_permissions", {49, 0, 0}, 1, std::nullopt},
    {"plugin:notification|create_channel", {49, 0, 0}, 1, std::nullopt},
    {"plugin:notification|delete_channel", {49, 0, 0}, 1, std::nullopt},
    {"plugin:notification|get_active", {49, 0, 0}, 1, std::nullopt},
    {"plugin:notification|get_pending", {49, 0, 0}, 1, std::nullopt},
    {"plugin:notification|is_permission_granted", {49, 0, 0}, 1, std::nullopt},
    {"plugin:notification|list_channels", {49, 0, 0}, 1, std::nullopt},
    {"plugin:notification|notify", {49, 0, 0}, 1, std::nullopt},
    {"plugin:notification|permission_state", {49, 0, 0}, 1, std::nullopt},
    {"plugin:notification|register_action_types", {48, 49, 0}, 2, std::nullopt},
    {"plugin:notification|register_listener", {49, 0, 0}, 1, std::nullopt},
    {"plugin:notification|remove_active", {49, 0, 0}, 1, std::nullopt},
    {"plugin:notification|request_permission", {49, 0, 0}, 1, std::nullopt},
    {"plugin:notification|show", {49, 0, 0}, 1, std::nullopt},
    {"plugin:opener|open_path", {52, 0, 0}, 1, std::nullopt},
    {"plugin:opener|open_url", {50, 0, 0}, 1, std::nullopt},
    {"plugin:opener|reveal_item_in_dir", {50, 0, 0}, 1, std::nullopt},
    {"plugin:path|basename", {3, 6, 0}, 2, std::nullopt},
    {"plugin:path|dirname", {3, 6, 0}, 2, std::nullopt},
    {"plugin:path|extname", {3, 6, 0}, 2, std::nullopt},
    {"plugin:path|is_absolute", {3, 6, 0}, 2, std::nullopt},
    {"plugin:path|join", {3, 6, 0}, 2, std::nullopt},
    {"plugin:path|normalize", {3, 6, 0}, 2, std::nullopt},
    {"plugin:path|resolve", {3, 6, 0}, 2, std::nullopt},
    {"plugin:path|resolve_directory", {3, 6, 0}, 2, std::nullopt},
    {"plugin:resources|close", {3, 7, 0}, 2, std::nullopt},
    {"plugin:shell|open", {53, 54, 0}, 2, std::nullopt},
    {"plugin:store|clear", {55, 0, 0}, 1, std::nullopt},
    {"plugin:store|delete", {55, 0, 0}, 1, std::nullopt},
    {"plugin:store|entries", {55, 0, 0}, 1, std::nullopt},
    {"plugin:store|get", {55, 0, 0}, 1, std::nullopt},
    {"plugin:store|get_store", {55, 0, 0}, 1, std::nullopt},
    {"plugin:store|has", {55, 0, 0}, 1, std::nullopt},
    {"plugin:store|keys", {55, 0, 0}, 1, std::nullopt},
    {"plugin:store|length", {55, 0, 0}, 1, std::nullopt},
    {"plugin:store|load", {55, 0, 0}, 1, std::nullopt},
    {"plugin:store|reload", {55, 0, 0}, 1, std::nullopt},
    {"plugin:store|reset", {55, 0, 0}, 1, std::nullopt},
    {"plugin:store|save", {55, 0, 0}, 1, std::nullopt},
    {"plugin:store|set", {55, 0, 0}, 1, std::nullopt},
    {"plugin:store|values", {55, 0, 0}, 1, std::nullopt},
    {"plugin:tray|get_by_id", {3, 8, 0}, 2, std::nullopt},
    {"plugin:tray|new", {3, 8, 0}, 2, std::nullopt},
    {"plugin:tray|remove_by_id", {3, 8, 0}, 2, std::nullopt},
    {"plugin:tray|set_icon", {3, 8, 0}, 2, std::nullopt},
    {"plugin:tray|set_icon_as_template", {3, 8, 0}, 2, std::nullopt},
    {"plugin:tray|set_icon_with_as_template", {3, 8, 0}, 2, std::nullopt},
    {"plugin:tray|set_menu", {3, 8, 0}, 2, std::nullopt},
    {"plugin:tray|set_show_menu_on_left_click", {3, 8, 0}, 2, std::nullopt},
    {"plugin:tray|set_temp_dir_path", {3, 8, 0}, 2, std::nullopt},
    {"plugin:tray|set_title", {3, 8, 0}, 2, std::nullopt},
    {"plugin:tray|set_tooltip", {3, 8, 0}, 2, std::nullopt},
    {"plugin:tray|set_visible", {3, 8, 0}, 2, std::nullopt},
    {"plugin:webview|create_webview_window", {9, 0, 0}, 1, std::nullopt},
    {"plugin:webview|get_all_webviews", {3, 0, 0}, 1, std::nullopt},
    {"plugin:webview|internal_toggle_devtools", {3, 0, 0}, 1, std::nullopt},
    {"plugin:webview|webview_position", {3, 0, 0}, 1, std::nullopt},
    {"plugin:webview|webview_size", {3, 0, 0}, 1, std::nullopt},
    {"plugin:window|activity_name", {3, 18, 0}, 2, std::nullopt},
    {"plugin:window|available_monitors", {3, 18, 0}, 2, std::nullopt},
    {"plugin:window|center", {16, 0, 0}, 1, std::nullopt},
    {"plugin:window|close", {10, 0, 0}, 1, std::nullopt},
    {"plugin:window|create", {15, 0, 0}, 1, std::nullopt},
    {"plugin:window|current_monitor", {3, 18, 0}, 2, std::nullopt},
    {"plugin:window|cursor_position", {3, 18, 0}, 2, std::nullopt},
    {"plugin:window|destroy", {17, 0, 0}, 1, std::nullopt},
    {"plugin:window|get_all_windows", {3, 18, 0}, 2, std::nullopt},
    {"plugin:window|hide", {20, 0, 0}, 1, std::nullopt},
    {"plugin:window|inner_position", {3, 18, 0}, 2, std::nullopt},
    {"plugin:window|inner_size", {3, 18, 0}, 2, std::nullopt},
    {"plugin:window|internal_toggle_maximize", {3, 18, 0}, 2, std::nullopt},
    {"plugin:window|is_always_on_top", {3, 18, 0}, 2, std::nullopt},
    {"plugin:window|is_closable", {3, 18, 0}, 2, std::nullopt},
    {"plugin:window|is_decorated", {3, 18, 0}, 2, std::nullopt},
    {"plugin:window|is_enabled", {3, 18, 0}, 2, std::nullopt},
    {"plugin:window|is_focused", {3, 18, 0}, 2, std::nullopt},
    {"plugin:window|is_fullscreen", {3, 18, 0}, 2, std::nullopt},
    {"plugin:window|is_maximizable", {3, 18, 0}, 2, std::nullopt},
    {"plugin:window|is_maximized", {3, 18, 0}, 2, std::nullopt},
    {"plugin:window|is_minimizable", {3, 18, 0}, 2, std::nullopt},
    {"plugin:window|is_minimized", {3, 18, 0}, 2, std::nullopt},
    {"plugin:window|is_resizable", {3, 18, 0}, 2, std::nullopt},
    {"plugin:window|is_visible", {3, 18, 0}, 2, std::nullopt},
    {"plugin:window|maximize", {13, 0, 0}, 1, std::nullopt},
    {"plugin:window|minimize", {12, 0, 0}, 1, std::nullopt},
    {"plugin:window|monitor_from_point", {3, 18, 0}, 2, std::nullopt},
    {"plugin:window|outer_position", {3, 18, 0}, 2, std::nullopt},
    {"plugin:window|outer_size", {3, 18, 0}, 2, std::nullopt},
    {"plugin:window|primary_monitor", {3, 18, 0}, 2, std::nullopt},
    {"plugin:window|scale_factor", {3, 18, 0}, 2, std::nullopt},
    {"plugin:window|scene_identifier", {3, 18, 0}, 2, std::nullopt},
    {"plugin:window|set_always_on_top", {25, 0, 0}, 1, std::nullopt},
    {"plugin:window|set_closable", {28, 0, 0}, 1, std::nullopt},
    {"plugin:window|set_content_protected", {36, 0, 0}, 1, std::nullopt},
    {"plugin:window|set_decorations", {30, 0, 0}, 1, std::nullopt},
    {"plugin:window|set_effects", {24, 0, 0}, 1, std::nullopt},
    {"plugin:window|set_focus", {57, 0, 0}, 1, std::nullopt},
    {"plugin:window|set_fullscreen", {11, 0, 0}, 1, std::nullopt},
    {"plugin:window|set_ignore_cursor_events", {34, 0, 0}, 1, std::nullopt},
    {"plugin:window|set_maximizable", {27, 0, 0}, 1, std::nullopt},
    {"plugin:window|set_minimizable", {26, 0, 0}, 1, std::nullopt},
    {"plugin:window|set_position", {23, 0, 0}, 1, std::nullopt},
    {"plugin:window|set_resizable", {33, 0, 0}, 1, std::nullopt},
    {"plugin:window|set_shadow", {29, 0, 0}, 1, std::nullopt},
    {"plugin:window|set_size", {21, 0, 0}, 1, std::nullopt},
    {"plugin:window|set_size_constraints", {35, 0, 0}, 1, std::nullopt},
    {"plugin:window|set_title_bar_style", {32, 0, 0}, 1, std::nullopt},
    {"plugin:window|set_visible_on_all_workspaces", {31, 0, 0}, 1, std::nullopt},
    {"plugin:window|show", {22, 0, 0}, 1, std::nullopt},
    {"plugin:window|start_dragging", {19, 0, 0}, 1, std::nullopt},
    {"plugin:window|theme", {3, 18, 0}, 2, std::nullopt},
    {"plugin:window|title", {3, 18, 0}, 2, std::nullopt},
    {"plugin:window|toggle_maximize", {14, 0, 0}, 1, std::nullopt},
    {"plugin:window|unminimize", {63, 0, 0}, 1, std::nullopt},
};

// Makes the one form of grant used for all rows: the same window patterns and the local execution
// context, with only the scope id varying. An empty scope_id stays empty, as for "plugin:log|log".
// A number, such as 1 for "plugin:http|fetch", needs a scope under the same number in
// command_scopes, which resolved_tables fills. The grant does not record the capability entry it
// stands for, so the grants of one command are identical.
shell::CommandGrant standard_grant(std::optional<std::uint64_t> scope_id) {
  shell::CommandGrant grant;
  grant.scope_id = scope_id;
  // The patterns come from kGrantWindowPatterns, not from capability_windows(), and are the same
  // whatever the command. This function does not tie the two together, so a change to the
  // capability's windows calls for a look at the patterns as well.
  grant.windows.assign(kGrantWindowPatterns.begin(), kGrantWindowPatterns.end());
  // In line with build_capability, which sets `local` and leaves remote_urls empty. No grant made
  // here has another context.
  grant.context = shell::ExecutionContext::local();
  return grant;
}

}  // namespace

// Gives a view of the table, not a copy. kRows has static storage, so the span stays valid for the
// whole run. A reader of a row must go by grant_count and ignore the numbers after it:
// "plugin:fs|read_dir" holds 45, 46 and 0 with a count of 2, so the 0 is filler and not an entry.
std::span<const CommandGrantRow> command_grant_rows() { return kRows; }

std::vector<std::string> fs_global_scope_paths() {
  return {"$APPLOCALDATA", "$APPLOCALDATA/**", "$APPLOCALDATA", "$APPLOCALDATA/*",
          "$RESOURCE",     "$RESOURCE/**",     "$APPLOCALDATA"};
}

// Works in three steps on a fresh result: the grants of each command, the scopes tied to single
// commands, and the scopes shared by a whole plugin. The steps meet only through numbers and
// names. A scope id in kRows therefore needs its partner from the second step, and "fs" and
// "opener" are the plugin part of keys such as "plugin:fs|open". Nothing outside the result is
// changed.
shell::ResolvedTables resolved_tables(const Settings& settings) {
  shell::ResolvedTables tables;
  for (const auto& row : kRows) {
    // The index operator makes an empty list on the first use of a key. A key repeated in kRows
    // would not replace the earlier grants but add to the same list.
    auto& grants = tables.allowed[std::string(row.key)];
    // One grant for each capability entry that reaches the command, though the copies are equal:
    // "plugin:fs|mkdir" has entries 42, 43 and 46 and gets three, "plugin:window|show" has entry
    // 22 and gets one. The loop reads only grant_count, not the entry numbers, so whoever edits a
    // row must keep the two in step. A count of 0 would leave the key with an empty list.
    for (std::uint8_t i = 0; i < row.grant_count; ++i)
      grants.push_back(standard_grant(row.scope_id));
  }
  // The ids 1 to 4 are those in the rows for fetch, fetch_cancel, fetch_read_body and fetch_send
  // of "plugin:http". A fifth id in kRows needs a higher bound here, or its grants would name a
  // scope that is not in the table. The four scopes have equal content: the URL objects that
  // build_capability puts on "http:default", with the second member left empty.
  for (std::uint64_t id = 1; id <= 4; ++id)
    tables.command_scopes[id] = shell::Scope{http_scope_urls(settings), {}};

  shell::Scope fs;
  for (const auto& path : fs_global_scope_paths()) fs.allow.push_back({{"path", path}});
  // This scope belongs to the plugin, not to one command. Capability entries 47
  // ("fs:scope-applocaldata-index") and 51 ("opener:allow-default-urls") stand in no row of kRows,
  // so they add no grant.
  tables.global_scopes["fs"] = std::move(fs);

  shell::Scope opener;
  // Two passes over four patterns give eight entries: mailto, tel, http, https, and the same four
  // again. The second pass brings no new pattern, so a change to the inner list is made once and
  // shows up twice. Plain http is listed here, unlike in the HTTP command scopes, whose patterns
  // begin with https.
  for (int copy = 0; copy < 2; ++copy)
    for (const char* url : {"mailto:*", "tel:*", "http://*", "https://*"})
      opener.allow.push_back({{"url", url}});
  tables.global_scopes["opener"] = std::move(opener);
  return tables;
}

}  // namespace murmurscope::config
