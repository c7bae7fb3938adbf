// Small pieces the shell's plugins share: their refusal texts, answering argument errors, and
// running a page command's file work off the main thread. Any thread unless noted.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "shell/core/app/command_args.h"
#include "shell/core/app/invoke.h"

namespace murmurscope::shell::plugins {

// "{plugin} is not available on this platform".
std::string not_available_text(std::string_view plugin);

// Rejects the call with the argument error's text.
void reject(const Invoke& invoke, const ArgError& error);

// Moves the call onto the runtime's blocking pool and runs `work` there; whatever `work` throws
// becomes a rejection naming the command, so the page is always answered.
void run_blocking(Invoke& invoke, std::function<void(const Invoke&)> work);

}  // namespace murmurscope::shell::plugins
