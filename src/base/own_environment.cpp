/*
 * Keeps a record of the environment variables the program changed for itself, with the value each
 * had before, and builds from it the environment to hand to started programs. Both setters change
 * the real environment and add to the record; the readers consult it. One mutex guards the record,
 * and find_own relies on its caller holding it.
 */
#include "base/own_environment.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string_view>

extern char** environ;

namespace murmurscope::base {
namespace {

struct OwnVariable {
  std::string name;
  std::optional<std::string> users_value;
};

std::mutex own_names_mutex;
std::vector<OwnVariable>& own_variables() {
  static std::vector<OwnVariable> variables;
  return variables;
}

const OwnVariable* find_own(std::string_view name) {
  auto found = std::ranges::find(own_variables(), name, &OwnVariable::name);
  return found == own_variables().end() ? nullptr : &*found;
}

}  // namespace

void set_for_own_use(const char* name, const char* value) {
  std::lock_guard lock(own_names_mutex);
  // A variable that is present, even with an empty value, stays unrecorded and so passes through
  // environment_without_own unchanged.
  if (std::getenv(name) != nullptr) return;
  ::setenv(name, value, 1);
  own_variables().push_back({name, std::nullopt});
}

void replace_for_own_use(const char* name, const char* value) {
  std::lock_guard lock(own_names_mutex);
  // Only the first call may save the old value: on a second one getenv would return what the
  // program set itself.
  if (find_own(name) == nullptr) {
    const char* users = std::getenv(name);
    own_variables().push_back(
        {name, users != nullptr ? std::optional<std::string>(users) : std::nullopt});
  }
  if (value != nullptr) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
}

std::vector<std::string> own_environment_names() {
  std::lock_guard lock(own_names_mutex);
  std::vector<std::string> names;
  for (const auto& variable : own_variables()) names.push_back(variable.name);
  return names;
}

std::optional<std::string> users_value(std::string_view name) {
  std::lock_guard lock(own_names_mutex);
  const OwnVariable* own = find_own(name);
  return own != nullptr ? own->users_value : std::nullopt;
}

std::vector<std::string> environment_without_own() {
  std::lock_guard lock(own_names_mutex);
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text = *entry;
    std::string_view name = text.substr(0, text.find('='));
    if (find_own(name) == nullptr) entries.emplace_back(text);
  }
  // Own variables were skipped above, so the user's values are added here, including those that
  // replace_for_own_use removed from the environment.
  for (const auto& variable : own_variables()) {
    if (variable.users_value) entries.push_back(variable.name + "=" + *variable.users_value);
  }
  return entries;
}

}  // namespace murmurscope::base
