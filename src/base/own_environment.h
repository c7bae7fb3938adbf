// Environment variables the program sets for its own web engine only. The programs it starts
// must not inherit them: a browser built on the same engine would run without its script
// compilers, and the program's own replacement after an update would take them for the user's.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murmurscope::base {

// Sets `name` for this process unless the user already set it; a value the user set is kept and
// is passed on to started programs as usual. Call before other threads read the environment.
void set_for_own_use(const char* name, const char* value);

// Sets `name` to `value` for this process, or removes it when `value` is null, whatever the user
// set; started programs get the user's value (or its absence) back. Call before other threads
// read the environment.
void replace_for_own_use(const char* name, const char* value);

// The names set_for_own_use and replace_for_own_use set, in the order they set them.
std::vector<std::string> own_environment_names();

// The user's value of an own variable, which started programs get; nothing when the user had
// none (or `name` is not an own variable).
std::optional<std::string> users_value(std::string_view name);

// This process's environment ("NAME=value") with the user's values in place of the own ones.
std::vector<std::string> environment_without_own();

}  // namespace murmurscope::base
