// The "notification" plugin: the application shows no system notifications. Questions get
// their honest answers (permission not granted, nothing active or pending, no channels); every
// request to show, cancel or set something up is refused as not available. Main thread.
#pragma once

#include <string_view>

#include "shell/core/app/plugin.h"

namespace murmurscope::shell::plugins::notification {

inline constexpr std::string_view kPluginName = "notification";

class NotificationPlugin : public Plugin {
 public:
  std::string_view name() const override { return kPluginName; }
  bool invoke(std::string_view command, Invoke& invoke) override;
};

}  // namespace murmurscope::shell::plugins::notification
