// Environment variables the program sets for its own web engine only. The programs it launches
// (the browser, the file manager) must not inherit them: a browser built on the same engine
// would run without its script compilers.
#pragma once

#include <gio/gio.h>

namespace murmurscope::shell::linux {

// Sets `name` for this process unless the user already set it; a value the user set is kept and
// is passed on to launched programs as usual.
void set_for_own_use(const char* name, const char* value);

// Removes from `context` every variable that set_for_own_use set.
void keep_own_environment_from(GAppLaunchContext* context);

}  // namespace murmurscope::shell::linux
