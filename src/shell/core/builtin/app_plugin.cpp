// The "app" page plugin: the application's name, version, identifier and default icon.
#include "shell/core/app/context.h"
#include "shell/core/builtin/builtin_plugins.h"
#include "shell/core/builtin/plugin_factories.h"

namespace murmurscope::shell::builtin {
namespace {

class AppPlugin : public CommandPlugin {
 public:
  explicit AppPlugin(std::shared_ptr<BuiltinState> state) : CommandPlugin("app") {
    add("version", [](Invoke& invoke, const CommandArgs&) {
      invoke.resolver.resolve(invoke.app.context().version);
    });
    add("name", [](Invoke& invoke, const CommandArgs&) {
      invoke.resolver.resolve(invoke.app.context().product_name);
    });
    add("identifier", [](Invoke& invoke, const CommandArgs&) {
      invoke.resolver.resolve(invoke.app.context().identifier);
    });
    add("shell_version",
        [](Invoke& invoke, const CommandArgs&) { invoke.resolver.resolve(kShellVersion); });
    // The program runs as a plain executable, not from one of the known package formats.
    add("bundle_type",
        [](Invoke& invoke, const CommandArgs&) { invoke.resolver.resolve(nullptr); });
    add("supports_multiple_windows",
        [](Invoke& invoke, const CommandArgs&) { invoke.resolver.resolve(true); });
    add("default_window_icon", [state](Invoke& invoke, const CommandArgs&) {
      const auto& icon = invoke.app.context().default_window_icon;
      if (!icon) return invoke.resolver.resolve(nullptr);
      invoke.resolver.resolve(state->resources.add(std::make_shared<ImageResource>(*icon)));
    });
    // The application listeners serve mobile events (the back button) that a desktop never sends.
    for (const char* command : {"register_listener", "remove_listener"}) {
      add(command, [](Invoke& invoke, const CommandArgs&) {
        invoke.resolver.reject(unavailable_text("Application listeners"));
      });
    }
  }
};

}  // namespace

std::unique_ptr<Plugin> make_app_plugin(std::shared_ptr<BuiltinState> state) {
  return std::make_unique<AppPlugin>(std::move(state));
}

}  // namespace murmurscope::shell::builtin
