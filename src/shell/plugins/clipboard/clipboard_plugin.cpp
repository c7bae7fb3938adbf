#include "shell/plugins/clipboard/clipboard_plugin.h"

namespace murmurscope::shell::plugins::clipboard {

ClipboardPlugin::ClipboardPlugin() : CommandPlugin(std::string(kPluginName)) {
  refuse({"write_text", "read_text", "write_html", "clear", "read_image", "write_image"},
         unavailable_text(kPluginName));
}

}  // namespace murmurscope::shell::plugins::clipboard
