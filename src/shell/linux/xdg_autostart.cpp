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

}  // namespace

XdgAutostart::XdgAutostart(Options options) : options_(std::move(options)) {}

std::filesystem::path XdgAutostart::entry_path() const {
  return std::filesystem::path(g_get_user_config_dir()) / "autostart" /
         (options_.name + ".desktop");
}

std::expected<void, std::string> XdgAutostart::enable() {
  std::string exec = quote_exec_argument(options_.executable.string());
  for (const auto& arg : options_.args) exec += " " + quote_exec_argument(arg);
  DesktopEntry entry = {
      {"Type", "Application"}, {"Name", options_.product_name},       {"Exec", exec},
      {"Terminal", "false"},   {"X-GNOME-Autostart-enabled", "true"},
  };
  if (auto written = write_desktop_entry(entry_path(), entry); !written) return written;
  log::info(kTarget, "Autostart enabled: {}", entry_path().string());
  return {};
}

std::expected<void, std::string> XdgAutostart::disable() {
  const auto path = entry_path();
  if (unlink(path.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(
        fmt::format("cannot remove {}: {}", path.string(), std::strerror(errno)));
  }
  log::info(kTarget, "Autostart disabled");
  return {};
}

std::expected<bool, std::string> XdgAutostart::is_enabled() {
  const auto path = entry_path();
  std::error_code error_code;
  if (!std::filesystem::exists(path, error_code)) return false;
  auto hidden = read_desktop_entry_key(path, "Hidden");
  // An entry that does not parse is one the session skips too.
  if (!hidden) return false;
  return !(hidden->has_value() && **hidden == "true");
}

}  // namespace murmurscope::shell::linux
