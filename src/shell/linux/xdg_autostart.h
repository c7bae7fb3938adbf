// Starting the application when the user logs in, through an XDG autostart entry
// ($XDG_CONFIG_HOME/autostart/<name>.desktop) whose Exec is the quoted executable and the given
// arguments. Enabled means: the entry exists and does not say Hidden=true (which is how a desktop
// disables an entry). The folder is GLib's g_get_user_config_dir (read once per process). Any
// thread.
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
    std::filesystem::path executable;
    std::vector<std::string> args;
  };

  explicit XdgAutostart(Options options);

  std::expected<void, std::string> enable() override;
  // Removing an entry that is not there is no error.
  std::expected<void, std::string> disable() override;
  std::expected<bool, std::string> is_enabled() override;

  std::filesystem::path entry_path() const;

 private:
  Options options_;
};

}  // namespace murmurscope::shell::linux
