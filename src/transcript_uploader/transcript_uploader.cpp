/*
 * Keeps transcripts whose upload failed in a deque that mirrors files on disk and offers them
 * again from a background loop. An entry with an empty `file` exists in memory only. Each pass,
 * under the shared mutex, first tries to write such entries, then takes one entry from the back
 * and hands it to upload_queued_transcript, which returns it through requeue_front or refused, or
 * drops it through forget. Between take_back and that call the entry is in nobody's queue, so a
 * path that skips settling it would lose track of it.
 */
#include "transcript_uploader/transcript_uploader.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "log_pipeline/log.h"
#include "shell/core/app/context.h"
#include "shell/core/app/path_resolver.h"
#include "transcript_uploader/upload_transcript.h"

namespace murmurscope::transcript_uploader {
namespace {

// An empty path is the answer when the data folder cannot be found; the queue then lives in memory
// only.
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

// The parameters are moved from at once, so later initialisers read the members app_ and options_
// instead. They run in the order of declaration: store_ needs both of these, and retry_queue_ and
// completions_ need store_.
TranscriptUploader::TranscriptUploader(shell::AppHandle app, UploaderOptions options)
    : app_(std::move(app)),
      options_(std::move(options)),
      app_version_(app_.context().version),
      store_(
          std::make_shared<RetryQueueStore>(queue_folder_for(app_, options_), options_.wall_clock)),
      retry_queue_(store_->load()),
      completions_(std::make_shared<CaptureCompletions>(store_->folder())) {
  if (!retry_queue_.empty()) {
    log::info(kTarget, "{} queued transcript upload(s) waiting from an earlier run",
              retry_queue_.size());
  }
  // The task gets a weak handle and copies of the delays, not `this`: the uploader is moved into
  // SharedTranscriptUploader after construction, which would leave such a pointer dangling.
  app_.spawn(
      upload_retry_loop(app_.downgrade(), options_.first_retry_delay, options_.retry_interval),
      "upload_retry_loop");
}

void TranscriptUploader::queue_front(const transcript::TranscriptUpload& body) {
  retry_queue_.push_front(store_->save(body));
  count_unsaved();
}

void TranscriptUploader::requeue_front(QueuedTranscript entry) {
  // An entry that has a file is not written again. The write comes before the move, since the
  // queue takes the entry over.
  if (entry.file.empty()) store_->write(entry);
  retry_queue_.push_front(std::move(entry));
  count_unsaved();
}

void TranscriptUploader::save_unsaved() {
  for (auto& entry : retry_queue_) {
    if (entry.file.empty() && store_->write(entry))
      log::info(kTarget, "The queued transcript of {} is on disk now", entry.body.capture_id);
  }
  count_unsaved();
}

// Swaps in the new count and compares it with the old one, so a recount without a change stays
// silent. Going 0, 1, 2, 0: the first step warns and emits, the second only emits, the third logs
// the all-clear and emits. The atomic lets unsaved_bodies read the number without the lock.
void TranscriptUploader::count_unsaved() {
  std::size_t count = 0;
  for (const auto& entry : retry_queue_) count += entry.file.empty() ? 1 : 0;
  const std::size_t before = unsaved_->exchange(count);
  if (count == before) return;
  if (before == 0) {
    log::warn(kTarget,
              "{} transcript(s) could not be written to disk and are held in memory only; a quit "
              "would lose them",
              count);
  } else if (count == 0) {
    log::info(kTarget, "No transcript is held in memory only any more");
  }
  if (auto emitted = app_.emit(kUnsavedTranscriptsEvent, nlohmann::json{{"count", count}});
      !emitted)
    log::warn(kTarget, "Could not tell the pages of the unsaved transcripts: {}",
              emitted.error().display());
}

// Failures enter at the front and retries leave from the back, so one bad body cannot block the
// others: with A, B, C and C failing, the queue becomes C, A, B and B is next. The unsaved count
// is left alone here; settling the entry recounts.
std::optional<QueuedTranscript> TranscriptUploader::take_back() {
  if (retry_queue_.empty()) return std::nullopt;
  QueuedTranscript entry = std::move(retry_queue_.back());
  retry_queue_.pop_back();
  return entry;
}

void TranscriptUploader::forget(const QueuedTranscript& entry) {
  store_->remove(entry);
  count_unsaved();
}

// Works on its own copy of an entry that is already out of the queue. The refusal is counted
// before the limits are tested, so with a limit of 5 the fifth refusal sets the body aside.
bool TranscriptUploader::refused(QueuedTranscript entry) {
  store_->count_refusal(entry);
  const bool too_often = entry.refusals >= kRefusalLimit;
  // Measured on the wall clock because queued_at outlives a restart. A body queued for eight days
  // is past the 168 hours and goes aside at its first refusal.
  const bool too_old = wall_now() - entry.queued_at >= kRefusalAge;
  if (!too_often && !too_old) {
    requeue_front(std::move(entry));
    return false;
  }
  auto aside = store_->move_aside(entry);
  if (!aside) {
    // Kept in the queue rather than lost; it is offered again like any other.
    log::error(kTarget, "Failed to set aside the transcript of {}: {}", entry.body.capture_id,
               aside.error());
    requeue_front(std::move(entry));
    return false;
  }
  count_unsaved();
  log::warn(kTarget,
            "The service refused the transcript of {} {} time(s); it is kept in {} and no longer "
            "retried",
            entry.body.capture_id, entry.refusals, aside->string());
  if (!entry.journal.empty()) {
    // Only reached once the body is safely set aside. The error_code overload reports a failure
    // instead of throwing, and a missing file is no error to it.
    std::error_code ignored;
    std::filesystem::remove(entry.journal, ignored);
  }
  return true;
}

std::optional<std::chrono::system_clock::time_point> TranscriptUploader::oldest_queued_at() const {
  std::optional<std::chrono::system_clock::time_point> oldest;
  // The whole queue is searched because its order follows the latest failures: an old body that
  // failed again sits at the front.
  for (const auto& entry : retry_queue_) {
    if (!oldest || entry.queued_at < *oldest) oldest = entry.queued_at;
  }
  return oldest;
}

std::chrono::system_clock::time_point TranscriptUploader::wall_now() const {
  return options_.wall_clock ? options_.wall_clock() : std::chrono::system_clock::now();
}

bool SharedTranscriptUploader::uploads_pending_now() {
  // A body being attempted is out of the deque, so the deque alone would miss it; the lock held
  // during that attempt is what makes the answer true.
  auto guard = mutex_.try_lock();
  if (!guard) return true;
  return uploader_.has_pending_uploads();
}

std::optional<std::chrono::steady_clock::duration> SharedTranscriptUploader::pending_age_now() {
  auto guard = mutex_.try_lock();
  if (!guard) return std::nullopt;
  auto oldest = uploader_.oldest_queued_at();
  if (!oldest) return std::nullopt;
  auto age = uploader_.wall_now() - *oldest;
  // A wall clock set back gives a negative age: queued at 12:00 and read at 11:50, the body counts
  // as zero minutes old.
  if (age < std::chrono::system_clock::duration::zero())
    return std::chrono::steady_clock::duration::zero();
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(age);
}

std::shared_ptr<SharedTranscriptUploader> transcript_uploader_state(const shell::AppHandle& app) {
  return app.state<SharedTranscriptUploader>();
}

runtime::Task<void> retry_queued_upload(SharedTranscriptUploader& shared) {
  // The guard lives until the coroutine ends, so the attempt and the completions run under one
  // hold of the lock.
  auto guard = co_await shared.mutex().lock();
  shared.uploader().save_unsaved();
  // One body per pass: at the default interval of 60 seconds, three queued bodies take at least
  // three passes. `taken` stays in this frame because the attempt refers to it.
  if (std::optional<QueuedTranscript> taken = shared.uploader().take_back()) {
    const std::string capture_id = taken->body.capture_id;
    UploadResult result = co_await upload_queued_transcript(shared.uploader(), *taken);
    if (result) {
      log::info(kTarget, "Queued transcript uploaded for {}.", capture_id);
    } else {
      log::error(kTarget, "Failed to upload queued transcript: {}", result.error().display());
    }
  }
  // Comes after the attempt, so a capture whose transcript has just left the queue can be
  // completed in the same pass.
  co_await complete_captures(shared.uploader());
}

runtime::Task<void> upload_retry_loop(shell::WeakAppHandle app,
                                      std::chrono::steady_clock::duration first_delay,
                                      std::chrono::steady_clock::duration interval) {
  // The pause starts when a pass has ended, so passes of this loop never overlap, however long an
  // upload takes.
  for (auto delay = first_delay;; delay = interval) {
    co_await runtime::sleep_for(delay);
    std::shared_ptr<SharedTranscriptUploader> shared;
    {
      // The strong handle is dropped at the end of this block, and `shared` at the end of each
      // round, so the loop holds neither while it sleeps.
      auto handle = app.upgrade();
      if (!handle.valid()) co_return;  // the application is gone
      // Registered right after it is built; a pass that comes first has nothing to offer yet.
      shared = handle.try_state<SharedTranscriptUploader>();
    }
    if (shared) co_await retry_queued_upload(*shared);
  }
}

}  // namespace murmurscope::transcript_uploader
