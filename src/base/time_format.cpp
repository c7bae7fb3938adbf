/*
 * Turns system-clock instants into UTC text with a chosen number of fraction digits, or into a
 * millisecond count since the epoch.
 */
#include "base/time_format.h"

#include <ctime>

#include <fmt/format.h>

namespace murmurscope::base {

std::string format_utc_rfc3339(std::chrono::system_clock::time_point when, int fraction_digits) {
  using namespace std::chrono;
  auto since_epoch = when.time_since_epoch();
  // Rounds down, not towards zero, so the remainder stays non-negative before 1970: −0.25 s gives
  // second −1 and 750,000,000 ns.
  auto whole = floor<seconds>(since_epoch);
  auto nanos = duration_cast<nanoseconds>(since_epoch - whole).count();
  std::time_t t = static_cast<std::time_t>(whole.count());
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900,
                                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  switch (fraction_digits) {
    case 3:
      // Integer division cuts off the rest and never rounds up: 999,999,999 ns prints as .999.
      out += fmt::format(".{:03}", nanos / 1'000'000);
      break;
    case 6:
      out += fmt::format(".{:06}", nanos / 1'000);
      break;
    case 9:
      out += fmt::format(".{:09}", nanos);
      break;
    default:
      break;
  }
  out.push_back('Z');
  return out;
}

std::int64_t unix_millis(std::chrono::system_clock::time_point when) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
}

}  // namespace murmurscope::base
