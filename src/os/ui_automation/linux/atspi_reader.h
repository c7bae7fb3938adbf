// The accessibility reader: a process of its own that asks the AT-SPI accessibility bus, through
// libatspi, for the programs on it, their top-level windows and the edit controls of a window.
// libatspi keeps process-wide state and shares its bus connection with the toolkit's own
// accessibility bridge, which the GTK main loop dispatches; a separate process keeps both apart
// and lets its parent end a reader that a hung program holds (atspi_ui_automation.h).
#pragma once

#include <span>
#include <string_view>

namespace murmurscope::os::ui_automation {

// The first argument that makes the program a reader; "--call-timeout-ms=N" and
// "--hung-retry-ms=N" may follow.
inline constexpr std::string_view kAtspiReaderFlag = "--read-accessibility-bus";

// Says on standard output whether a bus runs, then answers each request line on standard input
// with one line (reader_protocol.h) until the input ends. Never starts a bus: with none running
// it says so and returns. Every bus call waits at most the call timeout (default 1000 ms), every
// request at most its budget. A program that let a call time out is not asked again for the
// hung retry (default 30 s), doubled each time it is slow again up to 5 min, until it answers.
// Returns the exit code.
int run_atspi_reader(std::span<const std::string_view> arguments);

}  // namespace murmurscope::os::ui_automation
