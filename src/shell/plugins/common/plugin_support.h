// Small pieces the shell's plugins share beside CommandPlugin: reading unsigned numbers and
// running a page command's file work off the main thread. Any thread unless noted.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/core/app/command_args.h"
#include "shell/core/app/command_plugin.h"
#include "shell/core/app/invoke.h"

namespace murmurscope::shell::plugins {

// A JSON integer that is not negative (pages' numbers may arrive signed or unsigned).
std::optional<std::uint64_t> unsigned_integer(const nlohmann::json& value);

// Resolves with null, or rejects with the error's text.
void answer(const Invoke& invoke, const std::expected<void, std::string>& done);

// Moves the call onto the runtime's blocking pool and runs `work` there; whatever `work` throws
// becomes a rejection naming the command, so the page is always answered. `work` must not hold
// an application handle of its own (it lives as long as the task; the call's handle is dropped
// when `work` returns).
void run_blocking(Invoke& invoke, std::function<void(const Invoke&)> work);

}  // namespace murmurscope::shell::plugins
