// The uploader of stopped recordings' transcripts with its in-memory retry queue. One instance,
// registered at set-up inside an asynchronous mutex (SharedTranscriptUploader): tasks that
// upload wait for the lock without blocking a thread; the update manager only tries it.
// Construct on any thread; use the uploader only while holding the mutex.
#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/async_mutex.h"
#include "shell/core/app/app_handle.h"
#include "transcript/transcript_upload.h"

namespace murmurscope::transcript_uploader {

inline constexpr std::string_view kTarget = "Murmurscope::transcript_uploader";
inline constexpr std::chrono::seconds kRetryInterval{60};

class TranscriptUploader {
 public:
  // Empty retry queue. Starts the retry task on the application's runtime, which looks the
  // registered uploader up once per pass, the first pass kRetryInterval from now.
  explicit TranscriptUploader(shell::AppHandle app);

  const shell::AppHandle& app() const { return app_; }
  const std::string& app_version() const { return app_version_; }

  // Bodies whose upload failed; the front holds the newest failure, the back is retried next.
  std::deque<transcript::TranscriptUpload>& retry_queue() { return retry_queue_; }
  bool has_pending_uploads() const { return !retry_queue_.empty(); }

 private:
  shell::AppHandle app_;
  std::string app_version_;
  std::deque<transcript::TranscriptUpload> retry_queue_;
};

// The registered uploader behind its one-holder asynchronous mutex.
class SharedTranscriptUploader {
 public:
  explicit SharedTranscriptUploader(TranscriptUploader uploader) : uploader_(std::move(uploader)) {}

  runtime::AsyncMutex& mutex() { return mutex_; }
  // Only while holding mutex().
  TranscriptUploader& uploader() { return uploader_; }

  // Whether uploads are queued or running, without waiting: a held lock counts as pending.
  bool uploads_pending_now();

 private:
  runtime::AsyncMutex mutex_;
  TranscriptUploader uploader_;
};

// The registered uploader; a missing registration throws shell::MissingStateError.
std::shared_ptr<SharedTranscriptUploader> transcript_uploader_state(const shell::AppHandle& app);

// The retry task: every kRetryInterval, take the lock and offer the oldest failed body again.
// It holds the application weakly (the runtime that runs it belongs to the application) and
// ends once the application is gone.
runtime::Task<void> upload_retry_loop(
    shell::WeakAppHandle app, std::chrono::steady_clock::duration interval = kRetryInterval);

}  // namespace murmurscope::transcript_uploader
