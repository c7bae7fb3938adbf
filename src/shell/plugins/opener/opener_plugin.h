// The "opener" plugin: opens addresses in the user's browser and paths with their default
// programs, through the backend's Opener, within limits: addresses must be http(s), mailto or tel
// and allowed by the plugin's "opener" scope; paths must lie inside the local data folder.
// Optionally adds the link-click page script. Commands run on the main thread.
//
// Page commands: open_url {url, with?} → null; open_path {path, with?} → null;
// reveal_item_in_dir {path} or {paths: [...]} → null. Choosing another program ("with") is
// refused.
#pragma once

#include <string_view>

#include "shell/core/app/command_plugin.h"

namespace murmurscope::shell::plugins::opener {

inline constexpr std::string_view kPluginName = "opener";

struct OpenerOptions {
  // Clicks on links to other origins open in the browser instead of in the window.
  bool link_click_script = true;
};

class OpenerPlugin : public CommandPlugin {
 public:
  explicit OpenerPlugin(OpenerOptions options = {});

  std::string page_script() const override;

 private:
  OpenerOptions options_;
};

}  // namespace murmurscope::shell::plugins::opener
