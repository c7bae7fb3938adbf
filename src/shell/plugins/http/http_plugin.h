// The "http" plugin: pages make their requests with the webview's own fetch, so this plugin
// carries out none; its page commands are refused as not available. Main thread.
#pragma once

#include <string_view>

#include "shell/core/app/plugin.h"

namespace murmurscope::shell::plugins::http {

inline constexpr std::string_view kPluginName = "http";

class HttpPlugin : public Plugin {
 public:
  std::string_view name() const override { return kPluginName; }
  bool invoke(std::string_view command, Invoke& invoke) override;
};

}  // namespace murmurscope::shell::plugins::http
