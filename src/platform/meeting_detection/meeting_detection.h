// Meeting detection: notices when a process starts or stops capturing the microphone and tells
// the interface. Started once by the set-up hook as a detached task on the shell's runtime.
#pragma once

#include <string_view>

#include "runtime/runtime.h"
#include "shell/core/app/app_handle.h"

namespace murmurscope::platform::meeting_detection {

inline constexpr std::string_view kTarget = "Murmurscope::platform::meeting_detection";
inline constexpr std::string_view kDetectorUnavailable =
    "the meeting detector is not available yet";

// Logs "Starting meeting detection" and starts the detector; a failure to start is logged
// "Failed to start meeting detection: {}" and ends the task without further effect. Until the
// detector exists every start is that failure (warn level), with kDetectorUnavailable.
runtime::Task<void> start_meeting_detection(shell::AppHandle app);

}  // namespace murmurscope::platform::meeting_detection
