// Text that came from outside the program (a page, a local client, a peer) cut to a bound for one
// log line, so that it cannot push the log file into truncation. Escaping is the line
// formatter's, for every message. Pure; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace murmurscope::log_pipeline {

inline constexpr std::size_t kOutsideTextLimit = 256;

// A text longer than `limit` bytes keeps its first `limit` bytes (never half a UTF-8 sequence)
// followed by "… (N bytes)"; a shorter one is returned as it is.
std::string outside_text(std::string_view text, std::size_t limit = kOutsideTextLimit);

}  // namespace murmurscope::log_pipeline
