// The makers of the shell's page plugins that register together in builtin_plugins() (see
// builtin_plugins.h), one source file each. Main thread.
#pragma once

#include <memory>

#include "shell/core/builtin/builtin_support.h"

namespace murmurscope::shell::builtin {

std::unique_ptr<Plugin> make_app_plugin(std::shared_ptr<BuiltinState> state);
std::unique_ptr<Plugin> make_path_plugin();
std::unique_ptr<Plugin> make_image_plugin(std::shared_ptr<BuiltinState> state);
std::unique_ptr<Plugin> make_resources_plugin(std::shared_ptr<BuiltinState> state);
std::unique_ptr<Plugin> make_tray_plugin(std::shared_ptr<BuiltinState> state);
std::unique_ptr<Plugin> make_menu_plugin(std::shared_ptr<BuiltinState> state);

}  // namespace murmurscope::shell::builtin
