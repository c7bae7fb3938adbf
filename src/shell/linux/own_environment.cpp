#include "shell/linux/own_environment.h"

#include <mutex>
#include <string>
#include <vector>

namespace murmurscope::shell::linux {
namespace {

std::mutex own_names_mutex;
std::vector<std::string>& own_names() {
  static std::vector<std::string> names;
  return names;
}

}  // namespace

void set_for_own_use(const char* name, const char* value) {
  std::lock_guard lock(own_names_mutex);
  if (g_getenv(name) != nullptr) return;
  g_setenv(name, value, TRUE);
  own_names().emplace_back(name);
}

void keep_own_environment_from(GAppLaunchContext* context) {
  std::lock_guard lock(own_names_mutex);
  for (const auto& name : own_names()) g_app_launch_context_unsetenv(context, name.c_str());
}

}  // namespace murmurscope::shell::linux
