#include "transcript_uploader/transcript_uploader.h"

#include "log_pipeline/log.h"
#include "shell/core/app/context.h"

namespace murmurscope::transcript_uploader {

TranscriptUploader::TranscriptUploader(shell::AppHandle app)
    : app_(std::move(app)), app_version_(app_.context().version) {
  app_.spawn(upload_retry_loop(app_.downgrade()), "upload_retry_loop");
}

bool SharedTranscriptUploader::uploads_pending_now() {
  auto guard = mutex_.try_lock();
  if (!guard) return true;
  return uploader_.has_pending_uploads();
}

std::shared_ptr<SharedTranscriptUploader> transcript_uploader_state(const shell::AppHandle& app) {
  return app.state<SharedTranscriptUploader>();
}

runtime::Task<void> upload_retry_loop(shell::WeakAppHandle app,
                                      std::chrono::steady_clock::duration interval) {
  while (true) {
    co_await runtime::sleep_for(interval);
    std::shared_ptr<SharedTranscriptUploader> shared;
    {
      auto handle = app.upgrade();
      if (!handle.valid()) co_return;  // the application is gone
      shared = transcript_uploader_state(handle);
    }
    auto guard = co_await shared->mutex().lock();
    auto& queue = shared->uploader().retry_queue();
    if (queue.empty()) continue;
    // The upload of a queued body comes with the upload subsystem; until then it stays queued.
    log::debug(kTarget, "{} transcript upload(s) waiting to be retried", queue.size());
  }
}

}  // namespace murmurscope::transcript_uploader
