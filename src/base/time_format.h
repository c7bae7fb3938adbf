// Date and time texts in UTC.
#pragma once

#include <chrono>
#include <string>

namespace murmurscope::base {

// "2026-12-16T04:41:38.123456Z": RFC 3339 with `fraction_digits` (0, 3, 6 or 9) digits.
std::string format_utc_rfc3339(std::chrono::system_clock::time_point when, int fraction_digits = 6);

// Milliseconds since the Unix epoch.
std::int64_t unix_millis(std::chrono::system_clock::time_point when);

}  // namespace murmurscope::base
