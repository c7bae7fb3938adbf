#include "platform/meeting_detection/meeting_detection.h"

#include "log_pipeline/log.h"

namespace murmurscope::platform::meeting_detection {

runtime::Task<void> start_meeting_detection(shell::AppHandle app) {
  // The detector is not built yet: the log says so instead of announcing a start.
  (void)app;
  log::warn(kTarget, "Failed to start meeting detection: {}", kDetectorUnavailable);
  co_return;
}

}  // namespace murmurscope::platform::meeting_detection
