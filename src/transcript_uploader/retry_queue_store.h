// The retry queue's copy on disk, so that a quit, a restart or a crash loses no body: one file
// per body (its upload JSON, mode 0600) in one folder. A stopped recording's body is written
// before its first upload attempt and removed once its transcript is stored or it leaves the
// queue; a failed retry keeps the file, so the sequence in its name tells the order of first
// failures and a later start loads the newest as the front. The name also keeps when the body
// was first queued and how often the service refused it ("{sequence}-{unix ms}-{refusals}.json";
// an older "{sequence}.json" counts as queued when last written, never refused). Bodies the
// service refused too often move into the folder "refused" inside it, kept but never retried.
// Every member may be called from any thread: the stop writes its body before it waits for the
// uploader's lock. Blocking, short file operations.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "transcript/transcript_upload.h"

namespace murmurscope::transcript_uploader {

inline constexpr std::string_view kRefusedFolderName = "refused";

using WallClock = std::function<std::chrono::system_clock::time_point()>;

struct QueuedTranscript {
  transcript::TranscriptUpload body;
  std::filesystem::path file{};  // empty: kept in memory only (the folder or the write failed)
  std::chrono::system_clock::time_point queued_at{};
  std::uint32_t refusals = 0;  // attempts the service answered with a refusal
  // A recording journal that still holds this body (its file could not be written): it goes
  // when the body leaves the queue.
  std::filesystem::path journal{};
};

class RetryQueueStore {
 public:
  // An empty folder keeps nothing on disk.
  explicit RetryQueueStore(std::filesystem::path folder, WallClock now = {});

  const std::filesystem::path& folder() const { return folder_; }

  // The kept bodies, front (newest first failure) to back. Temporary files a crash left behind
  // are removed; files that cannot be read are logged and left where they are; a body without a
  // capture id is removed.
  std::deque<QueuedTranscript> load();
  // Writes `body` as the newest entry; a file already there is never replaced. Failures are
  // logged and give a memory-only entry. A body without a capture id is not written.
  QueuedTranscript save(const transcript::TranscriptUpload& body);
  // Writes a memory-only entry with what it carries (first queued, refusals); its journal goes
  // once that worked. False when it stays in memory.
  bool write(QueuedTranscript& entry);
  // Removes an entry's file and its journal (nothing for a memory-only entry); a missing file is
  // no error.
  void remove(const QueuedTranscript& entry);
  // One more refusal, kept in the file's name.
  void count_refusal(QueuedTranscript& entry);
  // Moves the entry's file into the folder "refused" (a memory-only body is written there);
  // its new path, or the failure's text.
  std::expected<std::filesystem::path, std::string> move_aside(const QueuedTranscript& entry);

 private:
  std::filesystem::path name_for(std::uint64_t sequence, const QueuedTranscript& entry) const;

  std::filesystem::path folder_;
  WallClock now_;
  std::mutex mutex_;
  std::uint64_t next_sequence_ = 1;
};

}  // namespace murmurscope::transcript_uploader
