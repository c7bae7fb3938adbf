// The one way the program stops on a fault it cannot go on from (a set-up that failed, a
// broken precondition): the message on standard error, then a fatal event to the
// error-reporting client, which waits for it to leave within its own bound (2 s), then the end
// of the process with exit code 101. Any thread.
#pragma once

#include <string_view>

namespace murmurscope::base {

inline constexpr int kFatalExitCode = 101;

// Sends a fatal event with `message` and returns once it left or its bound passed.
using FatalReporter = void (*)(std::string_view message);

// Installed by error reporting once its client is bound; nullptr removes it.
void set_fatal_reporter(FatalReporter reporter);

// The message on standard error and the fatal event; returns so that a caller with its own exit
// path (the shell's exit hooks) ends the process.
void report_fatal_stop(std::string_view message);

// report_fatal_stop, then the process ends with kFatalExitCode (standard streams flushed, no
// static destructors: other threads may still run).
[[noreturn]] void fatal_stop(std::string_view message);

}  // namespace murmurscope::base
