#include "shell/plugins/autostart/autostart_plugin.h"

#include "shell/plugins/common/plugin_support.h"

namespace murmurscope::shell::plugins::autostart {

bool AutostartPlugin::invoke(std::string_view command, Invoke& invoke) {
  if (command != "enable" && command != "disable" && command != "is_enabled") return false;
  if (!launcher_) {
    invoke.resolver.reject(not_available_text(kPluginName));
    return true;
  }
  run_blocking(invoke, [launcher = launcher_, name = std::string(command)](const Invoke& call) {
    if (name == "is_enabled") {
      auto enabled = launcher->is_enabled();
      if (enabled) {
        call.resolver.resolve(*enabled);
      } else {
        call.resolver.reject(enabled.error());
      }
      return;
    }
    auto done = name == "enable" ? launcher->enable() : launcher->disable();
    if (done) {
      call.resolver.resolve(nullptr);
    } else {
      call.resolver.reject(done.error());
    }
  });
  return true;
}

}  // namespace murmurscope::shell::plugins::autostart
