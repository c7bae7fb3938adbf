/*
 * Switches start at login on and off by writing or deleting a desktop entry in the user's
 * autostart folder. Nothing is remembered between calls: is_enabled() goes back to the files each
 * time, so a switch made by the desktop itself counts too. enable() and disable() also delete
 * entries under the earlier names, which would otherwise go on starting the program.
 */
#include "shell/linux/xdg_autostart.h"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <glib.h>
#include <unistd.h>

#include "log_pipeline/log.h"
#include "shell/linux/desktop_entry.h"

namespace murmurscope::shell::linux {
namespace {

constexpr std::string_view kTarget = "Murmurscope::shell::autostart";

// ENOENT counts as done, so callers can run this over names that never had an entry.
std::expected<void, std::string> remove_entry(const std::filesystem::path& path) {
  if (unlink(path.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(
        fmt::format("cannot remove {}: {}", path.string(), std::strerror(errno)));
  }
  return {};
}

// An entry that does not parse is one the session skips too.
bool entry_is_on(const std::filesystem::path& path) {
  // An absent key leaves the entry on: with neither Hidden nor X-GNOME-Autostart-enabled present
  // the result is true. The values are compared exactly, "true" for the first and "false" for the
  // second.
  auto hidden = read_desktop_entry_key(path, "Hidden");
  if (!hidden) return false;
  if (hidden->has_value() && **hidden == "true") return false;
  auto enabled = read_desktop_entry_key(path, "X-GNOME-Autostart-enabled");
  return enabled && !(enabled->has_value() && **enabled == "false");
}

}  // namespace

XdgAutostart::XdgAutostart(Options options) : options_(std::move(options)) {}

std::filesystem::path XdgAutostart::path_named(const std::string& name) const {
  return std::filesystem::path(g_get_user_config_dir()) / "autostart" / (name + ".desktop");
}

std::filesystem::path XdgAutostart::entry_path() const { return path_named(options_.name); }

std::expected<void, std::string> XdgAutostart::enable() {
  std::string exec = quote_exec_argument(options_.executable.string());
  for (const auto& arg : options_.args) exec += " " + quote_exec_argument(arg);
  DesktopEntry entry = {
      {"Type", "Application"}, {"Name", options_.product_name},
      {"Icon", options_.icon}, {"Exec", exec},
      {"Terminal", "false"},   {"X-GNOME-Autostart-enabled", "true"},
  };
  // The new entry is written before the earlier ones are removed, so a failed write leaves those
  // in place.
  if (auto written = write_desktop_entry(entry_path(), entry); !written) return written;
  for (const auto& earlier : options_.earlier_names) {
    if (auto removed = remove_entry(path_named(earlier)); !removed) return removed;
  }
  log::info(kTarget, "Autostart enabled: {}", entry_path().string());
  return {};
}

std::expected<void, std::string> XdgAutostart::disable() {
  if (auto removed = remove_entry(entry_path()); !removed) return removed;
  for (const auto& earlier : options_.earlier_names) {
    if (auto removed = remove_entry(path_named(earlier)); !removed) return removed;
  }
  log::info(kTarget, "Autostart disabled");
  return {};
}

std::expected<bool, std::string> XdgAutostart::is_enabled() {
  // An entry of an earlier name still starts the program until it is replaced.
  std::error_code error_code;
  // When the current name has an entry it decides alone, even if it is off. The error_code
  // overload treats a path that cannot be checked as absent instead of throwing.
  if (std::filesystem::exists(entry_path(), error_code)) return entry_is_on(entry_path());
  for (const auto& earlier : options_.earlier_names) {
    if (std::filesystem::exists(path_named(earlier), error_code))
      return entry_is_on(path_named(earlier));
  }
  return false;
}

}  // namespace murmurscope::shell::linux
