// The three windows the configuration declares, in declaration order ("main",
// "meeting-detected", "tray-coachmark"). None is created by the shell itself (`create` false)
// and all start hidden. Pure; any thread.
#pragma once

#include <vector>

#include "shell/core/window_config/window_config.h"

namespace murmurscope::config {

std::vector<shell::WindowConfig> declared_windows();

}  // namespace murmurscope::config
