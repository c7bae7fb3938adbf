#include "transcript_uploader/transcript_uploader.h"

#include <utility>

#include "log_pipeline/log.h"
#include "shell/core/app/context.h"
#include "shell/core/app/path_resolver.h"
#include "transcript_uploader/upload_transcript.h"

namespace murmurscope::transcript_uploader {
namespace {

std::filesystem::path queue_folder_for(const shell::AppHandle& app,
                                       const UploaderOptions& options) {
  if (options.queue_folder) return *options.queue_folder;
  auto data_dir = app.path().app_data_dir();
  if (!data_dir) {
    log::warn(kTarget, "Upload retry queue kept in memory only: {}", data_dir.error().display());
    return {};
  }
  return *data_dir / kQueueFolderName;
}

}  // namespace

TranscriptUploader::TranscriptUploader(shell::AppHandle app, UploaderOptions options)
    : app_(std::move(app)),
      options_(std::move(options)),
      app_version_(app_.context().version),
      store_(queue_folder_for(app_, options_)),
      retry_queue_(store_.load()) {
  if (!retry_queue_.empty()) {
    log::info(kTarget, "{} queued transcript upload(s) waiting from an earlier run",
              retry_queue_.size());
  }
  app_.spawn(upload_retry_loop(app_.downgrade(), options_.retry_interval), "upload_retry_loop");
}

void TranscriptUploader::queue_front(const transcript::TranscriptUpload& body) {
  retry_queue_.push_front(store_.save_front(body));
}

void TranscriptUploader::requeue_front(QueuedTranscript entry) {
  if (entry.file.empty()) {
    queue_front(entry.body);
  } else {
    retry_queue_.push_front(std::move(entry));
  }
}

std::optional<QueuedTranscript> TranscriptUploader::take_back() {
  if (retry_queue_.empty()) return std::nullopt;
  QueuedTranscript entry = std::move(retry_queue_.back());
  retry_queue_.pop_back();
  return entry;
}

void TranscriptUploader::forget(const QueuedTranscript& entry) { store_.remove(entry); }

bool SharedTranscriptUploader::uploads_pending_now() {
  auto guard = mutex_.try_lock();
  if (!guard) return true;
  return uploader_.has_pending_uploads();
}

std::shared_ptr<SharedTranscriptUploader> transcript_uploader_state(const shell::AppHandle& app) {
  return app.state<SharedTranscriptUploader>();
}

runtime::Task<void> retry_queued_upload(SharedTranscriptUploader& shared) {
  auto guard = co_await shared.mutex().lock();
  std::optional<QueuedTranscript> taken = shared.uploader().take_back();
  if (!taken) co_return;
  const std::string capture_id = taken->body.capture_id;
  UploadResult result = co_await upload_queued_transcript(shared.uploader(), *taken);
  if (result) {
    log::info(kTarget, "Queued transcript uploaded for {}.", capture_id);
  } else {
    log::error(kTarget, "Failed to upload queued transcript: {}", result.error().display());
  }
}

runtime::Task<void> upload_retry_loop(shell::WeakAppHandle app,
                                      std::chrono::steady_clock::duration interval) {
  while (true) {
    co_await runtime::sleep_for(interval);
    std::shared_ptr<SharedTranscriptUploader> shared;
    {
      auto handle = app.upgrade();
      if (!handle.valid()) co_return;  // the application is gone
      // Registered right after it is built; a pass that comes first has nothing to offer yet.
      shared = handle.try_state<SharedTranscriptUploader>();
    }
    if (shared) co_await retry_queued_upload(*shared);
  }
}

}  // namespace murmurscope::transcript_uploader
