// The "app", "path", "image", "resources" and "tray" page plugins (see builtin_plugins.h).
// Main thread.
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

// The image under `key`: a resource id of an image, or null for none.
std::expected<std::optional<Image>, std::string> read_image_ref(const BuiltinState& state,
                                                                const CommandArgs& args,
                                                                std::string_view key);
// The menu entry under `key`: a resource id, or [rid, kind].
std::expected<std::shared_ptr<MenuEntry>, std::string> read_entry_ref(const BuiltinState& state,
                                                                      const CommandArgs& args,
                                                                      std::string_view key);
// The open resource id of `entry`, giving it one when it has none.
ResourceId rid_of(BuiltinState& state, const std::shared_ptr<MenuEntry>& entry);

}  // namespace murmurscope::shell::builtin
