// The uploader of stopped recordings' transcripts with its retry queue. One instance,
// registered at set-up inside an asynchronous mutex (SharedTranscriptUploader): tasks that
// upload wait for the lock without blocking a thread; the update manager only tries it.
// The queue is kept on disk as well (RetryQueueStore), and a stop's body is written there before
// its first attempt, so a quit, a restart or a crash loses no body; the uploader loads the queue
// when it is built. Construct on any thread; use the uploader only while holding the mutex
// (write_ahead excepted).
//
// The stop command's road: `auto entry = shared->write_ahead(body);` at once, then
// `auto guard = co_await shared->mutex().lock();` and
// `co_await upload_queued_transcript(shared->uploader(), entry)` (upload_transcript.h).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/async_mutex.h"
#include "shell/core/app/app_handle.h"
#include "transcript/transcript_upload.h"
#include "transcript_uploader/capture_completions.h"
#include "transcript_uploader/retry_queue_store.h"

namespace murmurscope::transcript_uploader {

inline constexpr std::string_view kTarget = "Murmurscope::transcript_uploader";
inline constexpr std::chrono::seconds kRetryInterval{60};
// The first retry pass: soon after start-up, for what an earlier run left queued.
inline constexpr std::chrono::seconds kFirstRetryDelay{5};
// A body the service refuses (a 4xx other than 401, 408 and 429) this often, or at all once it
// has been queued this long, is set aside: kept on disk, never retried.
inline constexpr std::uint32_t kRefusalLimit = 5;
inline constexpr std::chrono::hours kRefusalAge{24 * 7};
// Inside the application's data folder.
inline constexpr std::string_view kQueueFolderName = "upload_queue";
// Sent to the pages whenever the number of queued bodies held in memory only changes:
// {"count": n}. Such a body is lost by a quit.
inline constexpr std::string_view kUnsavedTranscriptsEvent = "unsaved-transcripts";

struct UploaderOptions {
  std::string api_base;  // the service API, ends in "/api/v1/"
  std::chrono::steady_clock::duration retry_interval = kRetryInterval;
  std::chrono::steady_clock::duration first_retry_delay = kFirstRetryDelay;
  // Where the retry queue is kept; none: kQueueFolderName in the application's data folder.
  std::optional<std::filesystem::path> queue_folder{};
  // The upload-address request: all attempts together, and the pause between two.
  std::chrono::steady_clock::duration resolve_limit = std::chrono::seconds(3);
  std::chrono::steady_clock::duration resolve_pause = std::chrono::milliseconds(200);
  WallClock wall_clock{};                // none: the system clock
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

  // A new body on disk before its first attempt; not in the queue (upload_queued_transcript
  // settles it). Any thread, without the lock.
  QueuedTranscript write_ahead(const transcript::TranscriptUpload& body) {
    return store_->save(body);
  }
  // A complete copy of `body` goes to the front (and to disk).
  void queue_front(const transcript::TranscriptUpload& body);
  // A taken entry whose attempt failed goes back to the front with the file it has: its body is
  // unchanged, so nothing is written (a memory-only entry is offered to the disk again).
  void requeue_front(QueuedTranscript entry);
  // The body retried next, out of the queue; its file stays until it is requeued or forgotten.
  std::optional<QueuedTranscript> take_back();
  // Removes a taken entry's file (its transcript was stored, or it left the queue).
  void forget(const QueuedTranscript& entry);
  // The service refused a taken entry's attempt: it goes back to the front, or aside once it
  // was refused kRefusalLimit times or has been queued for kRefusalAge. True when set aside.
  bool refused(QueuedTranscript entry);
  // When the oldest queued body was first queued; none for an empty queue.
  std::optional<std::chrono::system_clock::time_point> oldest_queued_at() const;
  std::chrono::system_clock::time_point wall_now() const;

  // The captures to mark completed once their transcript has left the queue. Any thread.
  CaptureCompletions& completions() const { return *completions_; }

  // Queued bodies whose file could not be written (a full disk): a quit would lose them. Any
  // thread, without the lock; counted whenever the queue changes.
  std::size_t unsaved_bodies() const { return unsaved_->load(); }
  // Offers every body held in memory only to the disk again (each retry pass).
  void save_unsaved();

 private:
  // Recounts the bodies held in memory only; the pages are told of every change, the log of
  // the first and the last.
  void count_unsaved();

  shell::AppHandle app_;
  UploaderOptions options_;
  std::string app_version_;
  std::shared_ptr<RetryQueueStore> store_;
  std::deque<QueuedTranscript> retry_queue_;
  std::shared_ptr<CaptureCompletions> completions_;
  std::shared_ptr<std::atomic<std::size_t>> unsaved_ =
      std::make_shared<std::atomic<std::size_t>>(0);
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
  // Queued bodies held in memory only, without waiting (TranscriptUploader::unsaved_bodies).
  std::size_t unsaved_bodies_now() const { return uploader_.unsaved_bodies(); }
  // How long the oldest queued body has waited, across restarts; none while the lock is held
  // or nothing is queued.
  std::optional<std::chrono::steady_clock::duration> pending_age_now();
  // A stop's body on disk before it waits for the lock (TranscriptUploader::write_ahead).
  QueuedTranscript write_ahead(const transcript::TranscriptUpload& body) {
    return uploader_.write_ahead(body);
  }
  // A recording ended without the page's stop, which completes the capture: the uploader
  // completes it once its transcript has left the queue. Any thread, without the lock.
  void complete_later(const std::string& capture_id) {
    uploader_.completions().add(capture_id, uploader_.wall_now());
  }

 private:
  runtime::AsyncMutex mutex_;
  TranscriptUploader uploader_;
};

// The registered uploader; a missing registration throws shell::MissingStateError.
std::shared_ptr<SharedTranscriptUploader> transcript_uploader_state(const shell::AppHandle& app);

// One retry pass: takes the lock (waiting), offers the bodies held in memory only to the disk,
// the body at the back of the queue to
// upload_transcript and logs "Queued transcript uploaded for {}." or "Failed to upload queued
// transcript: {}"; then marks completed the captures waiting for it whose transcript has left
// the queue (complete_captures).
runtime::Task<void> retry_queued_upload(SharedTranscriptUploader& shared);

// The retry task: one retry pass on the registered uploader `first_delay` after start, then
// every `interval` (none before its registration). It holds the application weakly (the runtime
// that runs it belongs to the application) and ends once the application is gone.
runtime::Task<void> upload_retry_loop(shell::WeakAppHandle app,
                                      std::chrono::steady_clock::duration first_delay,
                                      std::chrono::steady_clock::duration interval);

}  // namespace murmurscope::transcript_uploader
