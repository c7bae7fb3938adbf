#include "shell/plugins/clipboard/clipboard_plugin.h"

#include <algorithm>
#include <array>

#include "shell/plugins/common/plugin_support.h"

namespace murmurscope::shell::plugins::clipboard {

bool ClipboardPlugin::invoke(std::string_view command, Invoke& invoke) {
  static constexpr std::array<std::string_view, 6> kCommands = {
      "write_text", "read_text", "write_html", "clear", "read_image", "write_image"};
  if (std::find(kCommands.begin(), kCommands.end(), command) == kCommands.end()) return false;
  invoke.resolver.reject(not_available_text(kPluginName));
  return true;
}

}  // namespace murmurscope::shell::plugins::clipboard
