#include "base/own_environment.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string_view>

extern char** environ;

namespace murmurscope::base {
namespace {

std::mutex own_names_mutex;
std::vector<std::string>& own_names() {
  static std::vector<std::string> names;
  return names;
}

}  // namespace

void set_for_own_use(const char* name, const char* value) {
  std::lock_guard lock(own_names_mutex);
  if (std::getenv(name) != nullptr) return;
  ::setenv(name, value, 1);
  own_names().emplace_back(name);
}

std::vector<std::string> own_environment_names() {
  std::lock_guard lock(own_names_mutex);
  return own_names();
}

std::vector<std::string> environment_without_own() {
  std::lock_guard lock(own_names_mutex);
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text = *entry;
    std::string_view name = text.substr(0, text.find('='));
    if (std::ranges::find(own_names(), name) == own_names().end()) entries.emplace_back(text);
  }
  return entries;
}

}  // namespace murmurscope::base
