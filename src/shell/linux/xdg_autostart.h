// Starting the application when the user logs in, through an XDG autostart entry
// ($XDG_CONFIG_HOME/autostart/<name>.desktop, the name being the application identifier) whose
// Exec is the executable and the given arguments. Enabled means: the entry exists and says
// neither Hidden=true nor X-GNOME-Autostart-enabled=false (the two ways desktops switch an entry
// off). An entry of an earlier name counts until enable() or disable() replaces or removes it.
// The folder is GLib's g_get_user_config_dir (read once per process). Any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/core/app/autostart.h"

namespace murmurscope::shell::linux {

class XdgAutostart final : public Autostart {
 public:
  struct Options {
    std::string name;          // the entry's file name without ".desktop"
    std::string product_name;  // the entry's Name
    std::string icon;          // the entry's Icon (a theme icon name or an absolute path)
    std::filesystem::path executable;
    std::vector<std::string> args;
    std::vector<std::string> earlier_names{};  // names an earlier version wrote its entry under
  };

  explicit XdgAutostart(Options options);

  std::expected<void, std::string> enable() override;
  // Removing an entry that is not there is no error.
  std::expected<void, std::string> disable() override;
  std::expected<bool, std::string> is_enabled() override;

  std::filesystem::path entry_path() const;

 private:
  std::filesystem::path path_named(const std::string& name) const;

  Options options_;
};

}  // namespace murmurscope::shell::linux
