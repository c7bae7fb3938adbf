#include "logging/meeting_log.h"

#include <system_error>
#include <utility>

namespace murmurscope::logging {

using log_pipeline::BufferedFileWriter;
using log_pipeline::IoError;

MeetingLogManager::MeetingLogManager()
    : active_(std::make_shared<std::atomic<bool>>(false)),
      current_(std::make_shared<MeetingLogSlot>()) {}

MeetingLogManager MeetingLogManager::create() { return MeetingLogManager(); }

std::expected<void, IoError> MeetingLogManager::start_meeting_log(const std::filesystem::path& path,
                                                                  std::string capture_id) {
  if (path.has_parent_path()) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) return std::unexpected(IoError::from_errno(error.value()));
  }

  std::lock_guard lock(current_->mutex);
  // The open log may be this very file: its buffer is written out before the cut below, so
  // its stale records (and the hole its old offset would leave) never reach the new log.
  if (current_->log) (void)current_->log->writer.flush();
  auto writer = BufferedFileWriter::open(path, BufferedFileWriter::OpenMode::Truncate);
  if (!writer) return std::unexpected(writer.error());
  if (current_->log) (void)current_->log->writer.close();

  current_->last_capture_id = capture_id;
  current_->log = ActiveMeetingLog{path, *std::move(writer), std::move(capture_id)};
  active_->store(true, std::memory_order_release);
  return {};
}

MeetingLogFinish MeetingLogManager::finish_locked() {
  std::optional<ActiveMeetingLog> log = std::exchange(current_->log, std::nullopt);
  if (!log) return std::nullopt;
  if (auto closed = log->writer.close(); !closed) return std::unexpected(closed.error());
  return std::move(log->path);
}

MeetingLogFinish MeetingLogManager::finish_meeting_log() {
  // Cleared first, so that records stop trying the lock while the finish waits for it.
  active_->store(false, std::memory_order_release);
  std::lock_guard lock(current_->mutex);
  return finish_locked();
}

std::optional<MeetingLogFinish> MeetingLogManager::finish_meeting_log_of(
    std::string_view capture_id) {
  std::lock_guard lock(current_->mutex);
  if (current_->log && !belongs_to(current_->log->capture_id, capture_id)) return std::nullopt;
  active_->store(false, std::memory_order_release);
  return finish_locked();
}

void write_meeting_log(const MeetingLogWriter& writer, std::string_view bytes) {
  if (bytes.empty() || !writer.active || !writer.current) return;
  if (!writer.active->load(std::memory_order_acquire)) return;
  std::unique_lock lock(writer.current->mutex, std::try_to_lock);
  if (!lock.owns_lock()) return;
  if (!writer.current->log) return;
  (void)writer.current->log->writer.write_all(bytes);
}

}  // namespace murmurscope::logging
