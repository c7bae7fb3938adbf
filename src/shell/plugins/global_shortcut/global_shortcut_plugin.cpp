/*
 * Answers each is_registered question with false and refuses the four commands that would change
 * registrations, so asking is no error but registering is.
 */
#include "shell/plugins/global_shortcut/global_shortcut_plugin.h"

namespace murmurscope::shell::plugins::global_shortcut {

GlobalShortcutPlugin::GlobalShortcutPlugin() : CommandPlugin(std::string(kPluginName)) {
  add("is_registered", [](Invoke& invoke, const CommandArgs&) { invoke.resolver.resolve(false); });
  refuse({"register", "register_all", "unregister", "unregister_all"},
         unavailable_text(kPluginName));
}

}  // namespace murmurscope::shell::plugins::global_shortcut
