// The log target of the application shell's own module.
#pragma once

#include <string_view>

namespace murmurscope::main {

inline constexpr std::string_view kTarget = "Murmurscope";

}  // namespace murmurscope::main
