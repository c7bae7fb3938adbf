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
  // Only a weak handle waits across the blocking start: a frame still queued when the runtime
  // stops must not keep the application alive.
  const shell::WeakAppHandle weak = app.downgrade();
  runtime::Runtime& runtime = app.runtime();
  app = {};
  // The start-up waits on the audio server (bounded); keep it off the async workers.
  auto spawned = co_await runtime.spawn_blocking(
      [&]() -> std::shared_ptr<std::expected<base::NamedThread, std::string>> {
        shell::AppHandle live = weak.upgrade();
        if (!live.valid()) {
          return std::make_shared<std::expected<base::NamedThread, std::string>>(
              std::unexpected(std::string("the application has ended")));
        }
        return std::make_shared<std::expected<base::NamedThread, std::string>>(
            spawn_meeting_detector(detector->stop_receiver(), services, live, own_exe,
                                   bounds.start));
      });
  if (*spawned)
    detector->set_thread(std::move(**spawned));
  else
    log::error("Murmurscope", "Failed to start meeting detection: {}", spawned->error());
  if (shell::AppHandle live = weak.upgrade(); live.valid()) live.manage(std::move(detector));
}

}  // namespace murmurscope::platform::meeting_detection
