/*
 * Remembers which captures still have to be marked completed, in a map that is mirrored to one
 * small file per capture. The constructor fills the map from the folder; after that the map is
 * what callers see, and the files matter only to the next start. Adding and finishing an entry
 * change map and file under the same lock, so the two cannot cross.
 */
#include "transcript_uploader/capture_completions.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/atomic_file.h"
#include "base/time_format.h"
#include "log_pipeline/log.h"
#include "transcript_uploader/capture_logs.h"
#include "transcript_uploader/transcript_uploader.h"

namespace murmurscope::transcript_uploader {
CaptureCompletions::CaptureCompletions(std::filesystem::path folder) {
  // folder_ stays empty, which later tells add and done to leave the disk alone.
  if (folder.empty()) return;
  folder_ = std::move(folder) / kCompletionsFolderName;
  std::error_code error;
  // A missing folder sets `error`, so the loop does not run and nothing is pending.
  for (std::filesystem::directory_iterator it(folder_, error), end; !error && it != end;
       it.increment(error)) {
    const auto& path = it->path();
    if (path.extension() != ".json") continue;  // a temporary file of an atomic write
    auto text = read_text_file(path);
    auto json = text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
    // is_object comes first because value() throws on any other type. The file must also bear the
    // name its id gives, or done would later look for a different file.
    if (!json.is_object() || !json.value("capture_id", nlohmann::json()).is_string() ||
        !json.value("completed_at", nlohmann::json()).is_string() ||
        file_of(json["capture_id"].get<std::string>()) != path) {
      log::warn(kTarget, "Skipping the unreadable capture completion {}", path.filename().string());
      continue;
    }
    pending_[json["capture_id"].get<std::string>()] = json["completed_at"].get<std::string>();
  }
}

std::filesystem::path CaptureCompletions::file_of(std::string_view capture_id) const {
  // Hex: whatever the service's id holds, it names one file in the folder.
  std::string name;
  // "a/b" becomes "612f62". The unsigned char keeps bytes from 0x80 up at two digits.
  for (unsigned char c : capture_id) name += fmt::format("{:02x}", c);
  return folder_ / (name + ".json");
}

void CaptureCompletions::add(const std::string& capture_id,
                             std::chrono::system_clock::time_point ended_at) {
  if (capture_id.empty()) return;
  std::lock_guard lock(mutex_);
  if (pending_.contains(capture_id)) return;
  const std::string completed_at = base::format_utc_rfc3339(ended_at, 3);
  // Memory comes before the disk, so a failed write still leaves the entry pending for this run.
  pending_[capture_id] = completed_at;
  if (folder_.empty()) return;
  const nlohmann::json record = {{"capture_id", capture_id}, {"completed_at", completed_at}};
  if (auto written = base::write_file_atomically(file_of(capture_id), record.dump()); !written)
    log::warn(kTarget, "The completion of capture {} is kept in memory only: {}", capture_id,
              written.error());
}

// Returns a copy, ordered by capture id and not by time, so the caller can call done while going
// through it.
std::vector<PendingCompletion> CaptureCompletions::pending() const {
  std::lock_guard lock(mutex_);
  std::vector<PendingCompletion> all;
  for (const auto& [id, at] : pending_) all.push_back({id, at});
  return all;
}

void CaptureCompletions::done(const std::string& capture_id) {
  std::lock_guard lock(mutex_);
  if (pending_.erase(capture_id) == 0 || folder_.empty()) return;
  std::error_code error;
  // Removing a file that does not exist is no error, which suits an entry kept in memory only.
  std::filesystem::remove(file_of(capture_id), error);
  if (error)
    log::warn(kTarget, "Failed to remove the completion of capture {}: {}", capture_id,
              error.message());
}

}  // namespace murmurscope::transcript_uploader
