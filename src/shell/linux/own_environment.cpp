/*
 * Changes only the launch context and not this process's environment, so the web engine keeps its
 * variables while launched programs see the user's.
 */
#include "shell/linux/own_environment.h"

#include "base/own_environment.h"

namespace murmurscope::shell::linux {

void keep_own_environment_from(GAppLaunchContext* context) {
  for (const auto& name : base::own_environment_names()) {
    if (auto users = base::users_value(name)) {
      g_app_launch_context_setenv(context, name.c_str(), users->c_str());
    } else {
      g_app_launch_context_unsetenv(context, name.c_str());
    }
  }
}

}  // namespace murmurscope::shell::linux
