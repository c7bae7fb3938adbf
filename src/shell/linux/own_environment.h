// Launched programs do not inherit the variables the program set for its own web engine
// (base/own_environment.h).
#pragma once

#include <gio/gio.h>

namespace murmurscope::shell::linux {

// Removes from `context` every variable that base::set_for_own_use set.
void keep_own_environment_from(GAppLaunchContext* context);

}  // namespace murmurscope::shell::linux
