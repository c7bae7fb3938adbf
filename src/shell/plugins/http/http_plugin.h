// The "http" plugin: pages make their requests with the webview's own fetch, so this plugin
// carries out none; its page commands are refused as not available. Main thread.
#pragma once

#include <string_view>

#include "shell/core/app/command_plugin.h"

namespace murmurscope::shell::plugins::http {

inline constexpr std::string_view kPluginName = "http";

class HttpPlugin : public CommandPlugin {
 public:
  HttpPlugin();
};

}  // namespace murmurscope::shell::plugins::http
