/*
 * Makes the page plugins around one new BuiltinState and moves them into a Builder, so an image or
 * menu resource made through one plugin can be named by its id in another.
 */
#include "shell/core/builtin/builtin_plugins.h"

#include "shell/core/builtin/plugin_factories.h"
#include "shell/core/builtin/window_plugins.h"

namespace murmurscope::shell::builtin {

std::vector<std::unique_ptr<Plugin>> builtin_plugins() {
  // A second call makes a second state, so ids from one set mean nothing in the other.
  auto state = std::make_shared<BuiltinState>();
  std::vector<std::unique_ptr<Plugin>> plugins;
  plugins.push_back(make_app_plugin(state));
  plugins.push_back(make_image_plugin(state));
  plugins.push_back(make_menu_plugin(state));
  plugins.push_back(make_path_plugin());
  plugins.push_back(make_resources_plugin(state));
  plugins.push_back(make_tray_plugin(state));
  plugins.push_back(make_webview_plugin());
  plugins.push_back(make_window_plugin());
  return plugins;
}

Builder& register_builtin_plugins(Builder& builder) {
  for (auto& plugin : builtin_plugins()) builder.plugin(std::move(plugin));
  return builder;
}

}  // namespace murmurscope::shell::builtin
