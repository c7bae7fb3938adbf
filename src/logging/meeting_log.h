// The per-meeting log: while a recording runs, every log record is also appended to its
// "meeting.log". The manager holds two shared cells: the active flag and the slot of the open
// log. The logging pipeline writes through a MeetingLogWriter over the same cells and never
// waits for the slot's lock, so a logging thread is never held up by a start, a finish or
// another thread's write. Copies of the manager and of the writer share both cells; every
// member may be called from any thread.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "log_pipeline/buffered_file_writer.h"

namespace murmurscope::logging {

// The open meeting log: its path and its writer (8192-byte buffer over the open file).
struct ActiveMeetingLog {
  std::filesystem::path path;
  log_pipeline::BufferedFileWriter writer;
};

// The lockable slot of the open meeting log; empty when none is open.
struct MeetingLogSlot {
  std::mutex mutex;
  std::optional<ActiveMeetingLog> log;
};

// Copies of the manager's two cells, held by the logging pipeline.
struct MeetingLogWriter {
  std::shared_ptr<std::atomic<bool>> active;
  std::shared_ptr<MeetingLogSlot> current;
};

class MeetingLogManager {
 public:
  // Not active, no open log.
  static MeetingLogManager create();

  const std::shared_ptr<std::atomic<bool>>& active() const { return active_; }
  const std::shared_ptr<MeetingLogSlot>& current() const { return current_; }
  bool is_active() const { return active_->load(std::memory_order_acquire); }

  // A writer over this manager's cells, for init_logging.
  MeetingLogWriter writer() const { return {active_, current_}; }

 private:
  MeetingLogManager();

  std::shared_ptr<std::atomic<bool>> active_;
  std::shared_ptr<MeetingLogSlot> current_;
};

// Appends one formatted record to the open meeting log when the bytes are not empty, the log is
// active, the slot's lock is free at this instant (a busy lock skips the record) and a log is
// open. Never waits, drops every error and always succeeds.
void write_meeting_log(const MeetingLogWriter& writer, std::string_view bytes);

}  // namespace murmurscope::logging
