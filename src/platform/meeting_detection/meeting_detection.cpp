#include "platform/meeting_detection/meeting_detection.h"

#include "log_pipeline/log.h"

namespace murmurscope::platform::meeting_detection {

runtime::Task<void> start_meeting_detection(shell::AppHandle app) {
  log::info(kTarget, "Starting meeting detection");
  // The detector thread comes with the meeting detection subsystem; nothing to start yet.
  (void)app;
  co_return;
}

}  // namespace murmurscope::platform::meeting_detection
