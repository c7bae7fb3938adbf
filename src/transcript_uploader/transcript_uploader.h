// The uploader of stopped recordings' transcripts with its retry queue. One instance,
// registered at set-up inside an asynchronous mutex (SharedTranscriptUploader): tasks that
// upload wait for the lock without blocking a thread; the update manager only tries it.
// The queue is kept on disk as well (RetryQueueStore), so a quit, a restart or a crash loses
// no body; the uploader loads it when it is built. Construct on any thread; use the uploader
// only while holding the mutex.
//
// The stop command's road: `auto guard = co_await shared->mutex().lock();` then
// `co_await upload_transcript(shared->uploader(), body)` (upload_transcript.h), then release.
#pragma once

#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/async_mutex.h"
#include "shell/core/app/app_handle.h"
#include "transcript/transcript_upload.h"
#include "transcript_uploader/retry_queue_store.h"

namespace murmurscope::transcript_uploader {

inline constexpr std::string_view kTarget = "Murmurscope::transcript_uploader";
inline constexpr std::chrono::seconds kRetryInterval{60};
// Inside the application's data folder.
inline constexpr std::string_view kQueueFolderName = "upload_queue";

struct UploaderOptions {
  std::string api_base;  // the service API, ends in "/api/v1/"
  std::chrono::steady_clock::duration retry_interval = kRetryInterval;
  // Where the retry queue is kept; none: kQueueFolderName in the application's data folder.
  std::optional<std::filesystem::path> queue_folder{};
  // The upload-address request: all attempts together, and the pause between two.
  std::chrono::steady_clock::duration resolve_limit = std::chrono::seconds(3);
  std::chrono::steady_clock::duration resolve_pause = std::chrono::milliseconds(200);
  std::optional<std::string> ca_file{};  // tests: trust this CA instead of the system's
};

class TranscriptUploader {
 public:
  // Loads the queue kept on disk and starts the retry task on the application's runtime,
  // which looks the registered uploader up once per pass, the first pass retry_interval from
  // now.
  TranscriptUploader(shell::AppHandle app, UploaderOptions options);

  const shell::AppHandle& app() const { return app_; }
  const std::string& app_version() const { return app_version_; }
  const UploaderOptions& options() const { return options_; }

  // Bodies whose upload failed; the front holds the newest failure, the back is retried next.
  const std::deque<QueuedTranscript>& retry_queue() const { return retry_queue_; }
  bool has_pending_uploads() const { return !retry_queue_.empty(); }

  // A complete copy of `body` goes to the front (and to disk).
  void queue_front(const transcript::TranscriptUpload& body);
  // A taken entry whose retry failed goes back to the front with the file it has: its body is
  // unchanged, so nothing is written (a memory-only entry is offered to the disk again).
  void requeue_front(QueuedTranscript entry);
  // The body retried next, out of the queue; its file stays until it is requeued or forgotten.
  std::optional<QueuedTranscript> take_back();
  // Removes a taken entry's file (its transcript was stored, or it left the queue).
  void forget(const QueuedTranscript& entry);

 private:
  shell::AppHandle app_;
  UploaderOptions options_;
  std::string app_version_;
  RetryQueueStore store_;
  std::deque<QueuedTranscript> retry_queue_;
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

// One retry pass: takes the lock (waiting), offers the body at the back of the queue to
// upload_transcript and logs "Queued transcript uploaded for {}." or "Failed to upload queued
// transcript: {}". An empty queue releases the lock at once.
runtime::Task<void> retry_queued_upload(SharedTranscriptUploader& shared);

// The retry task: every `interval`, one retry pass on the registered uploader (none before
// its registration). It holds the application weakly (the runtime that runs it belongs to the
// application) and ends once the application is gone.
runtime::Task<void> upload_retry_loop(shell::WeakAppHandle app,
                                      std::chrono::steady_clock::duration interval);

}  // namespace murmurscope::transcript_uploader
