// The "resources" page plugin: closing a resource id.
#include "shell/core/builtin/plugin_factories.h"

namespace murmurscope::shell::builtin {
namespace {

class ResourcesPlugin : public CommandPlugin {
 public:
  explicit ResourcesPlugin(std::shared_ptr<BuiltinState> state) : CommandPlugin("resources") {
    // Closing what is closed already is harmless: pages close in their clean-up paths.
    add("close", [state](Invoke& invoke, const CommandArgs& args) {
      auto rid = read_rid(args);
      if (!rid) return reject(invoke, rid.error());
      if (auto entry = state->resources.get_as<MenuEntry>(*rid))
        state->menu_ids.erase(entry->token);
      std::erase_if(state->tray_ids, [&](const auto& item) { return item.second == *rid; });
      state->resources.close(*rid);
      invoke.resolver.resolve(nullptr);
    });
  }
};

}  // namespace

std::unique_ptr<Plugin> make_resources_plugin(std::shared_ptr<BuiltinState> state) {
  return std::make_unique<ResourcesPlugin>(std::move(state));
}

}  // namespace murmurscope::shell::builtin
