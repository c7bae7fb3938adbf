// The log target of the shell's core (the application, its windows and its page calls).
#pragma once

#include <string_view>

namespace murmurscope::shell::detail {

inline constexpr std::string_view kTarget = "Murmurscope::shell";

}  // namespace murmurscope::shell::detail
