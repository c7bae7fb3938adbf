#include "shell/plugins/http/http_plugin.h"

#include <algorithm>
#include <array>

#include "shell/plugins/common/plugin_support.h"

namespace murmurscope::shell::plugins::http {

bool HttpPlugin::invoke(std::string_view command, Invoke& invoke) {
  static constexpr std::array<std::string_view, 4> kCommands = {"fetch", "fetch_cancel",
                                                                "fetch_read_body", "fetch_send"};
  if (std::find(kCommands.begin(), kCommands.end(), command) == kCommands.end()) return false;
  invoke.resolver.reject(not_available_text(kPluginName) + "; pages use their own fetch");
  return true;
}

}  // namespace murmurscope::shell::plugins::http
