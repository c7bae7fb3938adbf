#include "logging/meeting_log.h"

namespace murmurscope::logging {

MeetingLogManager::MeetingLogManager()
    : active_(std::make_shared<std::atomic<bool>>(false)),
      current_(std::make_shared<MeetingLogSlot>()) {}

MeetingLogManager MeetingLogManager::create() { return MeetingLogManager(); }

void write_meeting_log(const MeetingLogWriter& writer, std::string_view bytes) {
  if (bytes.empty() || !writer.active || !writer.current) return;
  if (!writer.active->load(std::memory_order_acquire)) return;
  std::unique_lock lock(writer.current->mutex, std::try_to_lock);
  if (!lock.owns_lock()) return;
  if (!writer.current->log) return;
  (void)writer.current->log->writer.write_all(bytes);
}

}  // namespace murmurscope::logging
