#include "shell/plugins/autostart/autostart_plugin.h"

#include "shell/plugins/common/plugin_support.h"

namespace murmurscope::shell::plugins::autostart {

bool AutostartPlugin::invoke(std::string_view command, Invoke& invoke) {
  if (command != "enable" && command != "disable" && command != "is_enabled") return false;
  run_blocking(invoke, [name = std::string(command)](const Invoke& call) {
    Autostart& facility = call.app.autostart();
    if (name == "is_enabled") {
      auto enabled = facility.is_enabled();
      if (enabled) {
        call.resolver.resolve(*enabled);
      } else {
        call.resolver.reject(enabled.error());
      }
      return;
    }
    auto done = name == "enable" ? facility.enable() : facility.disable();
    if (done) {
      call.resolver.resolve(nullptr);
    } else {
      call.resolver.reject(done.error());
    }
  });
  return true;
}

}  // namespace murmurscope::shell::plugins::autostart
