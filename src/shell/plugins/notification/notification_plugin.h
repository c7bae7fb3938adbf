// The "notification" plugin: the application shows no system notifications. Questions get
// their honest answers (permission not granted, nothing active or pending, no channels); every
// request to show, cancel or set something up is refused as not available. Main thread.
#pragma once

#include <string_view>

#include "shell/core/app/command_plugin.h"

namespace murmurscope::shell::plugins::notification {

inline constexpr std::string_view kPluginName = "notification";

class NotificationPlugin : public CommandPlugin {
 public:
  NotificationPlugin();
};

}  // namespace murmurscope::shell::plugins::notification
