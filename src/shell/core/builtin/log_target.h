// The log target of the built-in plugins, shared by their files.
#pragma once

#include <string_view>

namespace murmurscope::shell::builtin {

inline constexpr std::string_view kTarget = "Murmurscope::shell::builtin";

}  // namespace murmurscope::shell::builtin
