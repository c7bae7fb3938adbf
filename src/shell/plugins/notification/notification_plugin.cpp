#include "shell/plugins/notification/notification_plugin.h"

#include <algorithm>
#include <array>

#include "shell/plugins/common/plugin_support.h"

namespace murmurscope::shell::plugins::notification {

bool NotificationPlugin::invoke(std::string_view command, Invoke& invoke) {
  if (command == "is_permission_granted") {
    invoke.resolver.resolve(false);
    return true;
  }
  if (command == "permission_state" || command == "request_permission") {
    invoke.resolver.resolve("denied");
    return true;
  }
  if (command == "check_permissions") {
    invoke.resolver.resolve({{"display", "denied"}});
    return true;
  }
  if (command == "get_active" || command == "get_pending" || command == "list_channels") {
    invoke.resolver.resolve(nlohmann::json::array());
    return true;
  }
  static constexpr std::array<std::string_view, 9> kRefused = {"notify",
                                                               "show",
                                                               "batch",
                                                               "cancel",
                                                               "remove_active",
                                                               "register_action_types",
                                                               "register_listener",
                                                               "create_channel",
                                                               "delete_channel"};
  if (std::find(kRefused.begin(), kRefused.end(), command) == kRefused.end()) return false;
  invoke.resolver.reject(not_available_text(kPluginName));
  return true;
}

}  // namespace murmurscope::shell::plugins::notification
