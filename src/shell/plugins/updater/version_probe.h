// Starts a program once in its check mode ("--version", which the program answers with its name
// and version on one line and exits) and reads the answer, within a time bound. Used on a staged
// update before it replaces the running program. Blocking; any thread.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

namespace murmurscope::shell::plugins::updater {

inline constexpr std::chrono::milliseconds kVersionProbeLimit{15000};

// The version the program answered: the last word of its first line of output, when it exited
// with status 0 within `limit`. The error says what the program did instead.
std::expected<std::string, std::string> probe_program_version(
    const std::filesystem::path& program, std::chrono::milliseconds limit = kVersionProbeLimit);

}  // namespace murmurscope::shell::plugins::updater
