// The "autostart" plugin: start at log-on, through the AutostartLauncher the backend provides.
// Without one, every command is refused as not available. Main thread; the launcher's file work
// runs on the runtime's blocking pool.
//
// Page commands: enable → null, disable → null, is_enabled → bool.
#pragma once

#include <memory>
#include <string_view>

#include "shell/core/app/plugin.h"
#include "shell/plugins/autostart/autostart_launcher.h"

namespace murmurscope::shell::plugins::autostart {

inline constexpr std::string_view kPluginName = "autostart";

class AutostartPlugin : public Plugin {
 public:
  explicit AutostartPlugin(std::shared_ptr<AutostartLauncher> launcher) : launcher_(std::move(launcher)) {}

  std::string_view name() const override { return kPluginName; }
  bool invoke(std::string_view command, Invoke& invoke) override;
  const std::shared_ptr<AutostartLauncher>& launcher() const { return launcher_; }

 private:
  std::shared_ptr<AutostartLauncher> launcher_;
};

}  // namespace murmurscope::shell::plugins::autostart
