// Starts a program once in its check mode ("--version", which the program answers with its name
// and version on one line and exits) and reads the answer, within a time bound. Used on a staged
// update before it replaces the running program, which is outside input until then: the program
// runs under a supervisor process of its own that is the subreaper of everything it starts, in a
// process group of its own, with only the environment a program needs to start (no session, no
// settings, no test hooks); at the bound, or once it has answered, its group and every process
// it left behind (a daemon that called setsid too) are killed. Blocking for up to the bound and
// a few seconds of sweeping; any thread but the main one.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

namespace murmurscope::shell::plugins::updater {

inline constexpr std::chrono::milliseconds kVersionProbeLimit{15000};

// The version the program answered: the last word of its first line of output, when it exited
// with status 0 within `limit` and left nothing running. The error says what the program did
// instead.
std::expected<std::string, std::string> probe_program_version(
    const std::filesystem::path& program, std::chrono::milliseconds limit = kVersionProbeLimit);

}  // namespace murmurscope::shell::plugins::updater
