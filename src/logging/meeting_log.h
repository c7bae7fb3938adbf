// The per-meeting log: while a recording runs, every log record is also appended to its
// "meeting.log". The manager holds two shared cells: the active flag and the slot of the open
// log. The logging pipeline writes through a MeetingLogWriter over the same cells and never
// waits for the slot's lock, so a logging thread is never held up by a start, a finish or
// another thread's write. Copies of the manager and of the writer share both cells; every
// member may be called from any thread.
//
// A log belongs to the capture whose start opened it. The slot remembers that capture after the
// finish too, while the file waits for its upload, so that an upload of one capture never
// closes, sends or deletes the log of another.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "log_pipeline/buffered_file_writer.h"
#include "log_pipeline/io_error.h"
#include "logging/meeting_log_lock.h"

namespace murmurscope::logging {

// The open meeting log: its path, its writer (8192-byte buffer over the open file) and the
// capture that started it (empty when the start named none).
struct ActiveMeetingLog {
  std::filesystem::path path;
  log_pipeline::BufferedFileWriter writer;
  std::string capture_id{};
};

// The lockable slot of the open meeting log; `log` is empty when none is open.
struct MeetingLogSlot {
  MeetingLogLock mutex;
  std::optional<ActiveMeetingLog> log;
  // The capture of the last start (kept after its finish); none before the first start.
  std::optional<std::string> last_capture_id;
};

// Copies of the manager's two cells, held by the logging pipeline.
struct MeetingLogWriter {
  std::shared_ptr<std::atomic<bool>> active;
  std::shared_ptr<MeetingLogSlot> current;
};

// The path of the closed log, nothing when no log was open, or the error of the final write-out.
using MeetingLogFinish = std::expected<std::optional<std::filesystem::path>, log_pipeline::IoError>;

class MeetingLogManager {
 public:
  // Not active, no open log.
  static MeetingLogManager create();

  const std::shared_ptr<std::atomic<bool>>& active() const { return active_; }
  const std::shared_ptr<MeetingLogSlot>& current() const { return current_; }
  bool is_active() const { return active_->load(std::memory_order_acquire); }

  // A writer over this manager's cells, for init_logging.
  MeetingLogWriter writer() const { return {active_, current_}; }

  // Creates the path's missing folders, creates or cuts the file to zero length and makes it
  // the open, active log of `capture_id`. An open log is replaced; its unwritten records go to
  // its own file before the new file is cut, never into the new log. On an error nothing changes
  // (an open log stays open and active).
  std::expected<void, log_pipeline::IoError> start_meeting_log(const std::filesystem::path& path,
                                                               std::string capture_id = {});

  // Clears the active flag, then closes the open log (writing out its buffer).
  MeetingLogFinish finish_meeting_log();
  // The same, but only for the log of `capture_id`: a log that another capture started stays
  // open and the result is none. A log started without a capture id belongs to every capture.
  std::optional<MeetingLogFinish> finish_meeting_log_of(std::string_view capture_id);

  // Runs `work` under the slot's lock when no log is open and the file left behind belongs to
  // `capture_id` (or to no known capture: none was started in this process); otherwise none.
  // A start cannot cut the file while `work` reads or removes it. `work` must not wait long and
  // must not log (its records would be dropped from the meeting log anyway).
  template <typename F>
  std::optional<std::invoke_result_t<F>> with_closed_log_of(std::string_view capture_id, F&& work) {
    std::lock_guard lock(current_->mutex);
    if (current_->log || !belongs_to(current_->last_capture_id, capture_id)) return std::nullopt;
    return std::forward<F>(work)();
  }

 private:
  MeetingLogManager();
  static bool belongs_to(const std::optional<std::string>& owner, std::string_view capture_id) {
    return !owner || owner->empty() || *owner == capture_id;
  }
  MeetingLogFinish finish_locked();

  std::shared_ptr<std::atomic<bool>> active_;
  std::shared_ptr<MeetingLogSlot> current_;
};

// Appends one formatted record to the open meeting log when the bytes are not empty, the log is
// active, the slot's lock is free at this instant (a busy lock skips the record, also on the
// thread that holds it) and a log is open. Never waits, drops every error and always succeeds.
void write_meeting_log(const MeetingLogWriter& writer, std::string_view bytes);

}  // namespace murmurscope::logging
