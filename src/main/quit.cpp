#include "main/quit.h"

#include <fmt/format.h>

#include "error_reporting/error_reporting.h"
#include "log_pipeline/log.h"
#include "shell/core/app/context.h"
#include "transcriber/transcriber.h"

namespace murmurscope::main {
namespace {

// The dialog runs a nested loop, so exit requests and commands can arrive while it is open.
bool g_quit_dialog_open = false;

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

bool confirm_quit_if_recording(const shell::AppHandle& app) {
  if (!recording_now(app)) return true;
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
  dialog.text = std::string(recording_now(app) ? kRecordingQuitText : kIdleQuitText);
  dialog.kind = shell::MessageDialog::Kind::kInfo;
  dialog.buttons =
      shell::MessageDialog::OkCancelCustom{std::string(kQuitButton), std::string(kCancelButton)};
  auto answer = app.message_blocking(dialog);
  if (answer && *answer) exit_after_flush(app, 0);
}

void exit_after_flush(const shell::AppHandle& app, int code) {
  // The reason was logged (an error event) where the failure happened.
  if (code != 0)
    error_reporting::capture_fatal(fmt::format("The application ends with exit code {}", code));
  error_reporting::flush_error_reporting();
  app.exit_process(code);
}

}  // namespace murmurscope::main
