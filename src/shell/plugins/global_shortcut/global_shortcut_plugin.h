// The "global-shortcut" plugin: registered with no shortcuts and no handler, so it offers
// nothing; its page commands are refused as not available. Main thread.
#pragma once

#include <string_view>

#include "shell/core/app/command_plugin.h"

namespace murmurscope::shell::plugins::global_shortcut {

inline constexpr std::string_view kPluginName = "global-shortcut";

class GlobalShortcutPlugin : public CommandPlugin {
 public:
  GlobalShortcutPlugin();
};

}  // namespace murmurscope::shell::plugins::global_shortcut
