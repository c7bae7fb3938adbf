// SIGTERM and SIGINT (a log-out, Ctrl+C in a terminal) become an exit request of the shell that
// asks no question (nobody is there to answer it): a running recording is stopped and its body
// queued within the stop's bound, then the process ends. The signal handler only writes a byte
// to a pipe; a thread of its own ("murmurscope-exit-signals") turns it into the request. Install
// once, from the main thread, after the application is built.
#pragma once

#include <expected>
#include <string>

#include "shell/core/app/app_handle.h"

namespace murmurscope::main {

std::expected<void, std::string> install_exit_signal_handler(const shell::AppHandle& app);

}  // namespace murmurscope::main
