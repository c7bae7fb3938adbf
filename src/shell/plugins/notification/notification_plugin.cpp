/*
 * Gives fixed answers to the questions about permission and lists, and refuses the commands that
 * would act, so a page that asks first learns "denied" without an error.
 */
#include "shell/plugins/notification/notification_plugin.h"

namespace murmurscope::shell::plugins::notification {
namespace {

// The handler keeps its own copy of the value and gives it unchanged on each call.
CommandPlugin::Handler answer_with(nlohmann::json value) {
  return [value](Invoke& invoke, const CommandArgs&) { invoke.resolver.resolve(value); };
}

}  // namespace

NotificationPlugin::NotificationPlugin() : CommandPlugin(std::string(kPluginName)) {
  add("is_permission_granted", answer_with(false));
  for (const char* command : {"permission_state", "request_permission"})
    add(command, answer_with("denied"));
  // The nested braces build the object {"display": "denied"}, not an array.
  add("check_permissions", answer_with({{"display", "denied"}}));
  for (const char* command : {"get_active", "get_pending", "list_channels"})
    add(command, answer_with(nlohmann::json::array()));
  refuse({"notify", "show", "batch", "cancel", "remove_active", "register_action_types",
          "register_listener", "create_channel", "delete_channel"},
         unavailable_text(kPluginName));
}

}  // namespace murmurscope::shell::plugins::notification
