// The upload's steps on the meeting log: look the registered manager up, close the log of the
// capture being uploaded and delete its file once its lines were sent. Both steps leave a log
// that another capture started alone. Blocking, short; any thread or task.
#pragma once

#include <memory>
#include <string_view>

#include "logging/meeting_log.h"
#include "shell/core/app/app_handle.h"

namespace murmurscope::transcript_uploader {

// The registered manager; a missing registration throws shell::MissingStateError.
std::shared_ptr<logging::MeetingLogManager> meeting_log_manager_state(const shell::AppHandle& app);

// Finishes the meeting log of `capture_id` and logs the outcome: info "Meeting log finalized at
// {}", warn "Meeting log finish requested but no active meeting log was present" or warn "Failed
// to finalize meeting log: {}".
void finalize_meeting_log(const shell::AppHandle& app, std::string_view capture_id);

// Deletes "meetings/meeting.log" in the log folder when it is closed and belongs to
// `capture_id`. Every failure (no log folder, no file) is ignored without a log line.
void remove_meeting_log(const shell::AppHandle& app, std::string_view capture_id);

}  // namespace murmurscope::transcript_uploader
