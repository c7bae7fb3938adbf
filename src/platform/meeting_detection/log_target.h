#pragma once

#include <string_view>

namespace murmurscope::platform::meeting_detection {

inline constexpr std::string_view kTarget = "Murmurscope::platform::meeting_detection::windows";

}  // namespace murmurscope::platform::meeting_detection
