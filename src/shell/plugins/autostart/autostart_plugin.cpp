/*
 * Offers the application's autostart facility to pages as three commands. Each handler only passes
 * its work to run_blocking(), which takes over the call and answers it from the blocking pool.
 */
#include "shell/plugins/autostart/autostart_plugin.h"

#include "shell/plugins/common/plugin_support.h"

namespace murmurscope::shell::plugins::autostart {
AutostartPlugin::AutostartPlugin() : CommandPlugin(std::string(kPluginName)) {
  add("enable", [](Invoke& invoke, const CommandArgs&) {
    run_blocking(invoke, [](const Invoke& call) { answer(call, call.app.autostart().enable()); });
  });
  add("disable", [](Invoke& invoke, const CommandArgs&) {
    run_blocking(invoke, [](const Invoke& call) { answer(call, call.app.autostart().disable()); });
  });
  add("is_enabled", [](Invoke& invoke, const CommandArgs&) {
    run_blocking(invoke, [](const Invoke& call) {
      // answer() takes a result without a value, so the bool is resolved by hand here.
      auto enabled = call.app.autostart().is_enabled();
      if (enabled) {
        call.resolver.resolve(*enabled);
      } else {
        call.resolver.reject(enabled.error());
      }
    });
  });
}

}  // namespace murmurscope::shell::plugins::autostart
