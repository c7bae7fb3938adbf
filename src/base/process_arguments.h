// The arguments this process was started with, read from /proc/self/cmdline (any thread).
#pragma once

#include <string>
#include <vector>

namespace murmurscope::base {

// Empty when they cannot be read.
std::vector<std::string> process_arguments();

}  // namespace murmurscope::base
