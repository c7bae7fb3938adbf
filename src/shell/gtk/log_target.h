// The log target of the GTK backend, shared by its files.
#pragma once

#include <string_view>

namespace murmurscope::shell::gtk {

inline constexpr std::string_view kTarget = "Murmurscope::shell::gtk";

}  // namespace murmurscope::shell::gtk
