/*
 * Closes the meeting log of an uploaded capture and later deletes its file, going through the
 * registered manager both times so that the capture id is checked there. Finishing comes first,
 * because the delete step acts on a closed log.
 */
#include "transcript_uploader/meeting_log_steps.h"

#include <filesystem>
#include <system_error>

#include "log_pipeline/log.h"
#include "shell/core/app/path_resolver.h"
#include "transcript_uploader/capture_logs.h"
#include "transcript_uploader/transcript_uploader.h"

namespace murmurscope::transcript_uploader {

std::shared_ptr<logging::MeetingLogManager> meeting_log_manager_state(const shell::AppHandle& app) {
  return app.state<logging::MeetingLogManager>();
}

void finalize_meeting_log(const shell::AppHandle& app, std::string_view capture_id) {
  // Three layers: no outer value means the log is another capture's, an error means finishing
  // failed, and an empty inner value means no log was active.
  std::optional<logging::MeetingLogFinish> finished =
      meeting_log_manager_state(app)->finish_meeting_log_of(capture_id);
  if (!finished) {
    log::debug(kTarget, "Meeting log left open: another recording started it");
    return;
  }
  if (!*finished) {
    log::warn(kTarget, "Failed to finalize meeting log: {}", finished->error().display());
  } else if (!finished->value()) {
    log::warn(kTarget, "Meeting log finish requested but no active meeting log was present");
  } else {
    log::info(kTarget, "Meeting log finalized at {}", finished->value()->string());
  }
}

void remove_meeting_log(const shell::AppHandle& app, std::string_view capture_id) {
  auto log_dir = app.path().app_log_dir();
  if (!log_dir) return;
  std::filesystem::path path = meeting_log_path(*log_dir);
  // Deleting inside the callback ties it to the manager's check of owner and closed state; the
  // returned value is not used.
  meeting_log_manager_state(app)->with_closed_log_of(capture_id, [&] {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return true;
  });
}

}  // namespace murmurscope::transcript_uploader
