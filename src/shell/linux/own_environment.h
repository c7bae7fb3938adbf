// Launched programs do not inherit the variables the program set for its own web engine
// (base/own_environment.h).
#pragma once

#include <gio/gio.h>

namespace murmurscope::shell::linux {

// Gives `context` the user's value of every own variable (base/own_environment.h), or removes it
// where the user had none.
void keep_own_environment_from(GAppLaunchContext* context);

}  // namespace murmurscope::shell::linux
