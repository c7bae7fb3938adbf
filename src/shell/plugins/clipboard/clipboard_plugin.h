// The "clipboard-manager" plugin: pages copy and paste through the webview's own clipboard
// events; its page commands are refused as not available. Main thread.
#pragma once

#include <string_view>

#include "shell/core/app/command_plugin.h"

namespace murmurscope::shell::plugins::clipboard {

inline constexpr std::string_view kPluginName = "clipboard-manager";

class ClipboardPlugin : public CommandPlugin {
 public:
  ClipboardPlugin();
};

}  // namespace murmurscope::shell::plugins::clipboard
