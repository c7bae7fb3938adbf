// The application's run-event handler and the start-up work that follows the ready event. The
// handler runs on the main thread; startup_after_ready runs on the shell's runtime.
#pragma once

#include <expected>

#include "shell/core/app/app_handle.h"
#include "shell/core/app/run_event.h"
#include "shell/core/app/shell_error.h"

namespace murmurscope::main {

// Ready: starts startup_after_ready and confirms a pending install. Exit request: a restart
// passes; an unattended one (a terminate signal) is not asked about; otherwise the quit check
// decides. Each that goes on first stops a running recording (bounded, its body queued); a
// confirmed request then flushes error reporting and ends the process with the request's code
// (0 when it has none).
void on_run_event(const shell::AppHandle& app, shell::RunEvent& event);

// Restores the session, starts the token refresher and creates the declared windows; when they
// cannot be created, logs "Failed to create windows: {} — exiting" and asks to exit with code 1.
runtime::Task<void> startup_after_ready(shell::AppHandle app);

// Creates the declared windows in order, skipping labels that exist; stops at the first failure.
std::expected<void, shell::ShellError> create_config_windows(const shell::AppHandle& app);

}  // namespace murmurscope::main
