// Captures whose recording ended without the page's stop (a quit, a terminate signal, a crash
// whose journal the next start recovered): the page never marked them completed, so the
// uploader does, with the page's own request, once their transcript has left the retry queue.
// Kept on disk beside the queue ("completions/{capture id in hex}.json", {"capture_id",
// "completed_at"}), so that a restart still completes them; an entry that cannot be written is
// kept in memory. Any thread; blocking, short file operations.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace murmurscope::transcript_uploader {

inline constexpr std::string_view kCompletionsFolderName = "completions";

struct PendingCompletion {
  std::string capture_id;
  std::string completed_at;  // RFC 3339 with milliseconds, as the page sends it
};

class CaptureCompletions {
 public:
  // Loads what `folder` keeps; an empty folder keeps nothing on disk.
  explicit CaptureCompletions(std::filesystem::path folder);

  // The recording of `capture_id` ended at `ended_at`; a capture already kept keeps its time.
  void add(const std::string& capture_id, std::chrono::system_clock::time_point ended_at);
  std::vector<PendingCompletion> pending() const;
  // Completed (or refused for good): it goes.
  void done(const std::string& capture_id);

 private:
  std::filesystem::path file_of(std::string_view capture_id) const;

  std::filesystem::path folder_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> pending_;  // capture id to completed_at
};

}  // namespace murmurscope::transcript_uploader
