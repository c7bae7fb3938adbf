/*
 * Turns the recording journals left in a folder into entries of the uploader's retry queue. Each
 * readable journal is checked against the queue by capture id, then gets a completion time and
 * goes to the front with its path attached. Deleting here is for journals that need no new entry;
 * otherwise the path travels with the entry.
 */
#include "transcript_uploader/interrupted_recordings.h"

#include <chrono>
#include <optional>
#include <system_error>

#include "log_pipeline/log.h"
#include "transcript/journal.h"

namespace murmurscope::transcript_uploader {
namespace {

// The file clock may count from another epoch, so the time is converted before the cast to system
// ticks. A failed read gives none, and the caller then uses the current time.
std::optional<std::chrono::system_clock::time_point> last_written(
    const std::filesystem::path& file) {
  std::error_code error;
  const auto written = std::filesystem::last_write_time(file, error);
  if (error) return std::nullopt;
  return std::chrono::time_point_cast<std::chrono::system_clock::duration>(
      std::chrono::file_clock::to_sys(written));
}

}  // namespace

std::size_t queue_interrupted_recordings(TranscriptUploader& uploader,
                                         const std::filesystem::path& journal_folder) {
  std::size_t queued = 0;
  for (const auto& file : transcript::list_journals(journal_folder)) {
    auto recovered = transcript::read_journal(file);
    if (!recovered) {
      log::warn(kTarget, "Cannot recover the recording journal {}: {}", file.filename().string(),
                recovered.error());
      continue;
    }
    const std::string capture_id = recovered->body.capture_id;
    // A body without a capture id counts as queued, so its journal is deleted and no entry is
    // made: the store would refuse to write such a body.
    bool already_queued = capture_id.empty();
    for (const auto& entry : uploader.retry_queue())
      already_queued = already_queued || entry.body.capture_id == capture_id;
    if (already_queued) {
      std::error_code ignored;
      // The error code keeps a failed delete from throwing, so the remaining journals are still
      // handled.
      std::filesystem::remove(file, ignored);
      continue;
    }
    if (recovered->torn_tail) {
      log::warn(kTarget, "The last record of the journal of {} was cut short and is left out",
                capture_id);
    }
    log::info(kTarget,
              "Recovered {} sentence(s) of capture {} from a recording that did not stop; queued "
              "for upload",
              recovered->body.sentences.size(), capture_id);
    // The page never stopped it, so the capture waits to be completed, as of its last turn.
    uploader.completions().add(capture_id, last_written(file).value_or(uploader.wall_now()));
    // Its journal goes once the body is on disk; until then it stays tied to the entry.
    QueuedTranscript entry{std::move(recovered->body), {}};
    entry.queued_at = uploader.wall_now();
    entry.journal = file;
    uploader.requeue_front(std::move(entry));
    ++queued;
  }
  return queued;
}

}  // namespace murmurscope::transcript_uploader
