#include "main/run_events.h"

#include <variant>

#include "auth_manager/auth_manager.h"
#include "log_pipeline/log.h"
#include "main/quit.h"
#include "shell/core/app/context.h"
#include "shell/core/app/window.h"
#include "shell/plugins/updater/updater.h"
#include "update_manager/update_manager.h"

namespace murmurscope::main {

void on_run_event(const shell::AppHandle& app, shell::RunEvent& event) {
  if (std::holds_alternative<shell::run_event::Ready>(event)) {
    app.spawn(startup_after_ready(app), "startup_after_ready");
    app.state<update_manager::UpdateManager>()->check_pending_install();
    return;
  }
  auto* request = std::get_if<shell::run_event::ExitRequested>(&event);
  if (!request) return;
  log::info(kTarget, "Exit requested event received");
  if (request->is_restart()) {
    stop_recording_before_exit(app);
    return;
  }
  if (unattended_exit_requested()) {
    request->prevent();
    stop_recording_before_exit(app);
    exit_after_flush(app, request->code().value_or(0));
    return;
  }
  if (quit_dialog_open()) {
    // The open question answers for this request too.
    request->prevent();
    return;
  }
  if (confirm_quit_if_recording(app)) {
    request->prevent();
    stop_recording_before_exit(app);
    exit_after_flush(app, request->code().value_or(0));
    return;
  }
  log::info(kTarget, "User cancelled quit, preventing exit");
  request->prevent();
}

runtime::Task<void> startup_after_ready(shell::AppHandle app) {
  auto auth = app.state<auth_manager::AuthManager>();
  auth->load_persisted_token();
  auth->start_token_refresher();
  auto created = create_config_windows(app);
  if (!created && created.error().kind == shell::ShellError::Kind::kMainLoopClosed) {
    // A quit (a log-out, a terminate signal) arrived while a slow start was still under way:
    // the windows are not needed any more, and the exit asked for stands.
    log::info(kTarget, "Windows not created: the application is exiting");
    co_return;
  }
  if (!created) {
    log::error(kTarget, "Failed to create windows: {} — exiting", created.error().display());
    app.request_exit(1);
    co_return;
  }
  log::info(kTarget, "Created the configured windows");
  // Up with its windows: an update that waits for its first good start is final.
  shell::plugins::updater::confirm_started(app);
  co_return;
}

std::expected<void, shell::ShellError> create_config_windows(const shell::AppHandle& app) {
  for (const auto& config : app.context().windows) {
    if (app.get_window(config.label)) continue;
    auto window = app.create_window(config);
    if (!window) return std::unexpected(window.error());
  }
  return {};
}

}  // namespace murmurscope::main
