#include "shell/plugins/global_shortcut/global_shortcut_plugin.h"

#include <algorithm>
#include <array>

#include "shell/plugins/common/plugin_support.h"

namespace murmurscope::shell::plugins::global_shortcut {

bool GlobalShortcutPlugin::invoke(std::string_view command, Invoke& invoke) {
  static constexpr std::array<std::string_view, 5> kCommands = {
      "register", "register_all", "unregister", "unregister_all", "is_registered"};
  if (std::find(kCommands.begin(), kCommands.end(), command) == kCommands.end()) return false;
  if (command == "is_registered") {
    invoke.resolver.resolve(false);
  } else {
    invoke.resolver.reject(not_available_text(kPluginName));
  }
  return true;
}

}  // namespace murmurscope::shell::plugins::global_shortcut
