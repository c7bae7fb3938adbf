// The command dispatcher: the one handler of every command a page of the interface invokes by
// name (plugin commands are answered by their plugins). Runs on the thread that delivers the
// calls, the main thread; task commands move their call onto the shell's runtime and answer from
// there. Holds no state.
#pragma once

#include <span>
#include <string_view>

#include "shell/core/app/invoke.h"

namespace murmurscope::main {

inline constexpr std::string_view kDevToolsDisabledText =
    "DevTools are not enabled in this build. Rebuild with --features enable-devtools";

// True when the call names an application command (it is then answered, now or later); false
// leaves it to the shell, which answers "Command {} not found". Exact, case-sensitive names.
bool invoke_handler(shell::Invoke& invoke);

// The names the dispatcher answers, shortest first.
std::span<const std::string_view> dispatched_commands();

}  // namespace murmurscope::main
