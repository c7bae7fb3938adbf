// What an application is built from: its identity, declared windows, plugin settings, the
// runtime authority that enforces the command grants, and the embedded interface files. The
// program's generated context is turned into one of these before the build step. Plain data;
// built on any thread and moved into the application.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/core/app/image.h"
#include "shell/core/assets/asset_server.h"
#include "shell/core/assets/embedded_files.h"
#include "shell/core/authority/authority.h"
#include "shell/core/window_config/window_config.h"

namespace murmurscope::shell {

struct Context {
  std::string product_name;
  std::string version;
  std::string identifier;             // names the per-user data folders
  std::vector<WindowConfig> windows;  // created at start only when `create` is set
  nlohmann::json plugin_settings = nlohmann::json::object();  // plugin name → settings
  // Without an authority every plugin command is refused.
  std::shared_ptr<const RuntimeAuthority> authority;
  std::shared_ptr<const EmbeddedFiles> assets;
  // What the asset server adds to every page (settings, content security policy).
  PageValues pages;
  // The icon windows get when they name none; pages read it through
  // "plugin:app|default_window_icon".
  std::optional<Image> default_window_icon;
};

}  // namespace murmurscope::shell
