// Text that came from outside the program (a page, a local client, a peer) made safe for one
// log line: control characters are escaped, so it cannot forge or split lines, and it is cut
// to a bound, so it cannot push the log file into truncation. Pure; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace murmurscope::log_pipeline {

inline constexpr std::size_t kOutsideTextLimit = 1024;

// Control characters become "\n", "\r", "\t" or "\xNN"; a text longer than `limit` bytes keeps
// its first `limit` bytes (never half a UTF-8 sequence) followed by "… (N bytes)".
std::string outside_text(std::string_view text, std::size_t limit = kOutsideTextLimit);

}  // namespace murmurscope::log_pipeline
