// The log targets of the speech-to-text module: its own, and the realtime service client's.
#pragma once

#include <string_view>

namespace murmurscope::platform::stt {

inline constexpr std::string_view kTarget = "Murmurscope::platform::stt";
inline constexpr std::string_view kRealtimeTarget = "Murmurscope::platform::stt::assembly_ai";

}  // namespace murmurscope::platform::stt
