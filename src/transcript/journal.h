// The journal of a running recording: every turn its transcript store is given, appended to a
// file of its own as it arrives, so that a crash or a kill mid-recording leaves the transcript on
// disk. One JSON record per line: first {"capture_id":…}, then each turn in arrival order. Each
// record is written at once (a process that is killed loses nothing) and flushed to the disk at
// most every `sync_interval` (a machine that stops loses at most that much). A later start turns a
// journal left behind into the upload body of its capture (read_journal); the stop removes it once
// the body is queued. The owner serialises the calls (the store's lock); blocking, short.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/stt/text_output.h"
#include "transcript/transcript_upload.h"

namespace murmurscope::transcript {

inline constexpr std::string_view kJournalTarget = "Murmurscope::transcript";
inline constexpr std::string_view kJournalExtension = ".journal";
inline constexpr std::chrono::seconds kJournalSyncInterval{5};

class TranscriptJournal {
 public:
  // A new journal file (mode 0600) in `folder` (made 0700 when missing), its first record written
  // and flushed.
  static std::expected<std::unique_ptr<TranscriptJournal>, std::string> create(
      const std::filesystem::path& folder, std::string_view capture_id,
      std::chrono::milliseconds sync_interval = kJournalSyncInterval);
  ~TranscriptJournal();  // closes the file and leaves it where it is
  TranscriptJournal(const TranscriptJournal&) = delete;
  TranscriptJournal& operator=(const TranscriptJournal&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // The first failure is logged; later appends are skipped.
  void append(const platform::stt::TextOutput& turn);
  // Flushes what was appended to the disk now.
  void sync();
  // The body is safe elsewhere: the file goes, and later appends do nothing.
  void remove();

 private:
  TranscriptJournal(std::filesystem::path path, int fd, std::chrono::milliseconds sync_interval);
  bool write_line(std::string line);

  std::filesystem::path path_;
  int fd_ = -1;
  std::chrono::milliseconds sync_interval_;
  std::chrono::steady_clock::time_point last_sync_;
  bool unsynced_ = false;
};

struct RecoveredJournal {
  TranscriptUpload body;
  std::size_t turns = 0;   // turn records read (the body holds those the store kept)
  bool torn_tail = false;  // the last record was cut short and is left out
};

// The body the journal's turns make, through the same store a recording fills. Errors: the file
// cannot be read, or its first record is not a capture id.
std::expected<RecoveredJournal, std::string> read_journal(const std::filesystem::path& file);

// The journal files in `folder` (none when it does not exist), oldest name first.
std::vector<std::filesystem::path> list_journals(const std::filesystem::path& folder);

}  // namespace murmurscope::transcript
