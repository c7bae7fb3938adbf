// Meeting detection: notices when a process starts or stops capturing the microphone and tells
// the interface ("meeting-started", "meeting-ended"). Started once by the set-up hook as a
// detached task; the detector thread then polls for the rest of the run.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "os/audio/audio_system.h"
#include "os/processes/process_table.h"
#include "os/processes/window_list.h"
#include "os/ui_automation/ui_automation.h"
#include "platform/meeting_detection/meeting_detector.h"
#include "platform/tabs/meeting_patterns.h"
#include "runtime/runtime.h"
#include "shell/core/app/app_handle.h"

namespace murmurscope::platform::meeting_detection {

// Logs "Starting meeting detection", starts the detector thread and registers the
// `MeetingDetector` handle as application state, also when the start failed ("Failed to start
// meeting detection: {}").
runtime::Task<void> start_meeting_detection(shell::AppHandle app, DetectionServices services,
                                            DetectorBounds bounds = {});

}  // namespace murmurscope::platform::meeting_detection
