// Starting the application when the user logs on: the platform facility the "autostart" plugin
// drives. A backend provides it (on Linux an entry in $XDG_CONFIG_HOME/autostart/); main hands
// it to the plugin. Members may be called from any thread and must not block for long.
#pragma once

#include <expected>
#include <string>

namespace murmurscope::shell::plugins::autostart {

class AutostartLauncher {
 public:
  virtual ~AutostartLauncher() = default;
  virtual std::expected<void, std::string> enable() = 0;
  virtual std::expected<void, std::string> disable() = 0;
  virtual std::expected<bool, std::string> is_enabled() = 0;
};

}  // namespace murmurscope::shell::plugins::autostart
