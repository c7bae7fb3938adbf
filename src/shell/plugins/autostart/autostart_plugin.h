// The "autostart" plugin: start at log-on, through the backend's Autostart facility (a backend
// without one answers "autostart is not available on this platform"). Main thread; the
// facility's file work runs on the runtime's blocking pool.
//
// Page commands: enable → null, disable → null, is_enabled → bool.
#pragma once

#include <string_view>

#include "shell/core/app/command_plugin.h"

namespace murmurscope::shell::plugins::autostart {

inline constexpr std::string_view kPluginName = "autostart";

class AutostartPlugin : public CommandPlugin {
 public:
  AutostartPlugin();
};

}  // namespace murmurscope::shell::plugins::autostart
