#include "platform/meeting_detection/meeting_detection.h"

#include "log_pipeline/log.h"
#include "platform/meeting_detection/log_target.h"

namespace murmurscope::platform::meeting_detection {

runtime::Task<void> start_meeting_detection(shell::AppHandle app, DetectionServices services,
                                            DetectorBounds bounds) {
  log::info(kTarget, "Starting meeting detection");
  auto detector = std::make_shared<MeetingDetector>(bounds.join);
  std::string own_exe =
      services.processes ? current_exe_name(*services.processes) : std::string(kFallbackExeName);
  // The start-up waits on the audio server (bounded); keep it off the async workers.
  auto spawned = co_await app.runtime().spawn_blocking(
      [&]() -> std::shared_ptr<std::expected<base::NamedThread, std::string>> {
        return std::make_shared<std::expected<base::NamedThread, std::string>>(
            spawn_meeting_detector(detector->stop_receiver(), services, app, own_exe,
                                   bounds.start));
      });
  if (*spawned)
    detector->set_thread(std::move(**spawned));
  else
    log::error("Murmurscope", "Failed to start meeting detection: {}", spawned->error());
  app.manage(std::move(detector));
}

}  // namespace murmurscope::platform::meeting_detection
