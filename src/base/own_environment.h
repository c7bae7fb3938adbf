// Environment variables the program sets for its own web engine only. The programs it starts
// must not inherit them: a browser built on the same engine would run without its script
// compilers, and the program's own replacement after an update would take them for the user's.
#pragma once

#include <string>
#include <vector>

namespace murmurscope::base {

// Sets `name` for this process unless the user already set it; a value the user set is kept and
// is passed on to started programs as usual. Call before other threads read the environment.
void set_for_own_use(const char* name, const char* value);

// The names set_for_own_use set, in the order it set them.
std::vector<std::string> own_environment_names();

// This process's environment ("NAME=value") without the variables set_for_own_use set.
std::vector<std::string> environment_without_own();

}  // namespace murmurscope::base
