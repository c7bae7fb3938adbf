#include "main/quit.h"

#include <atomic>
#include <future>
#include <memory>

#include <fmt/format.h>

#include "base/named_thread.h"
#include "error_reporting/error_reporting.h"
#include "log_pipeline/log.h"
#include "platform/audio/commands/recording_commands.h"
#include "shell/core/app/context.h"
#include "transcriber/transcriber.h"
#include "transcript_uploader/transcript_uploader.h"

namespace murmurscope::main {
namespace {

// The dialog runs a nested loop, so exit requests and commands can arrive while it is open.
bool g_quit_dialog_open = false;
std::atomic<bool> g_unattended_exit{false};

class QuitDialogScope {
 public:
  QuitDialogScope() : entered_(!g_quit_dialog_open) { g_quit_dialog_open = true; }
  ~QuitDialogScope() {
    if (entered_) g_quit_dialog_open = false;
  }
  bool entered() const { return entered_; }

 private:
  bool entered_;
};

}  // namespace

bool quit_dialog_open() { return g_quit_dialog_open; }

bool recording_now(const shell::AppHandle& app) {
  return transcriber::transcriber_state(app)->is_recording_now();
}

bool transcript_at_stake(const shell::AppHandle& app) {
  if (recording_now(app)) return true;
  auto uploader = app.try_state<transcript_uploader::SharedTranscriptUploader>();
  return uploader && uploader->unsaved_bodies_now() > 0;
}

bool confirm_quit_if_recording(const shell::AppHandle& app) {
  if (!transcript_at_stake(app)) return true;
  QuitDialogScope scope;
  if (!scope.entered()) return false;
  shell::MessageDialog dialog;
  dialog.title = app.context().product_name;
  dialog.text = std::string(kRecordingQuitText);
  dialog.kind = shell::MessageDialog::Kind::kInfo;
  dialog.buttons = shell::MessageDialog::YesNo{};
  auto answer = app.message_blocking(dialog);
  return answer && *answer;
}

void confirm_quit(const shell::AppHandle& app) {
  QuitDialogScope scope;
  if (!scope.entered()) return;
  shell::MessageDialog dialog;
  dialog.title = std::string(kQuitDialogTitle);
  dialog.text = std::string(transcript_at_stake(app) ? kRecordingQuitText : kIdleQuitText);
  dialog.kind = shell::MessageDialog::Kind::kInfo;
  dialog.buttons =
      shell::MessageDialog::OkCancelCustom{std::string(kQuitButton), std::string(kCancelButton)};
  auto answer = app.message_blocking(dialog);
  if (!answer || !*answer) return;
  stop_recording_before_exit(app);
  exit_after_flush(app, 0);
}

void stop_recording_before_exit(const shell::AppHandle& app, std::chrono::milliseconds bound) {
  if (!recording_now(app)) return;
  // On a thread of its own: the stop blocks, and whatever it waits for must not hold the exit
  // beyond the bound (the journal keeps what it could not queue).
  auto done = std::make_shared<std::promise<bool>>();
  std::future<bool> stopped = done->get_future();
  auto thread = base::spawn_named("murmurscope-exit-stop", [weak = app.downgrade(), bound, done] {
    bool queued = false;
    try {
      shell::AppHandle live = weak.upgrade();
      if (live.valid()) queued = platform::audio::commands::stop_recording_for_exit(live, bound);
    } catch (...) {
      log::error(kTarget, "Stopping the recording before the exit failed: {}",
                 base::describe_exception(std::current_exception()));
    }
    done->set_value(queued);
  });
  if (!thread) {
    log::error(kTarget, "Failed to stop the recording before the exit: {}", thread.error());
    return;
  }
  thread->detach();
  // The stop cuts its own waits at the bound; a little more lets it write the body.
  if (stopped.wait_for(bound + std::chrono::milliseconds(1000)) != std::future_status::ready) {
    log::warn(kTarget,
              "The recording did not stop within {} ms; its journal keeps what was said for the "
              "next start",
              bound.count());
  }
}

void mark_unattended_exit() { g_unattended_exit.store(true); }
bool unattended_exit_requested() { return g_unattended_exit.load(); }

void exit_after_flush(const shell::AppHandle& app, int code) {
  // The reason was logged (an error event) where the failure happened.
  if (code != 0)
    error_reporting::capture_fatal(fmt::format("The application ends with exit code {}", code));
  error_reporting::flush_error_reporting();
  app.exit_process(code);
}

}  // namespace murmurscope::main
