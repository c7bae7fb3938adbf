// The retry queue's copy on disk, so that a quit, a restart or a crash loses no body: one file
// per queued body ("{sequence}.json", the body's upload JSON, mode 0600) in one folder, written
// atomically when the body is first queued and removed once its transcript is stored or the body
// leaves the queue. A failed retry keeps the file as it is, so the sequence tells the order of
// first failures: a later start loads the newest as the front. Used only under the uploader's
// lock; blocking, short file operations.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>

#include "transcript/transcript_upload.h"

namespace murmurscope::transcript_uploader {

struct QueuedTranscript {
  transcript::TranscriptUpload body;
  std::filesystem::path file{};  // empty: kept in memory only (the folder or the write failed)
};

class RetryQueueStore {
 public:
  // An empty folder keeps nothing on disk.
  explicit RetryQueueStore(std::filesystem::path folder);

  const std::filesystem::path& folder() const { return folder_; }

  // The kept bodies, front (newest failure) to back. Files that cannot be read are logged and
  // left where they are; a body without a capture id is removed.
  std::deque<QueuedTranscript> load();
  // Keeps `body` as the new front; failures are logged and give a memory-only entry.
  QueuedTranscript save_front(const transcript::TranscriptUpload& body);
  // Removes an entry's file (nothing for a memory-only entry); a missing file is no error.
  void remove(const QueuedTranscript& entry);

 private:
  std::filesystem::path folder_;
  std::uint64_t next_sequence_ = 1;
};

}  // namespace murmurscope::transcript_uploader
