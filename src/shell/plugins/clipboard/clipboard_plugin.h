// The "clipboard-manager" plugin: pages copy and paste text through the webview's own clipboard
// events, so only the image read is offered: the web engine hands a page no data for a copied
// image. Main thread.
//
// Page commands:
//   read_image → the clipboard's image as PNG bytes (an array of numbers, as fs|read_file
//                answers), or null when the clipboard holds no image
// The others (write_text, read_text, write_html, clear, write_image) are refused as not
// available.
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
