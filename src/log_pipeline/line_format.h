// The one line format of the console, "logs.log" and the meeting log:
//   2026-12-16T04:41:38.123456Z  INFO main ThreadId(01) Murmurscope::utils: message
// (UTC with six fraction digits, the level in five characters, the thread's name right-aligned
// to the longest name printed so far, the thread number with at least two digits, the target,
// the message, a line feed). Never any terminal colour code. The message is escaped whatever its
// source, so no text can split or forge a line. Called on the logging thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "log_pipeline/log.h"

namespace murmurscope::log_pipeline {

// One record's line, formatted once for all the text outputs. The alignment width of thread
// names is process-wide and only grows; it is taken when the line is first asked for.
class FormattedRecord {
 public:
  explicit FormattedRecord(const log::Record& record) : record_(record) {}

  const log::Record& record() const { return record_; }
  // The whole line with its escaped message (escape_log_message) and its line feed.
  const std::string& line();

 private:
  const log::Record& record_;
  std::optional<std::string> line_;
};

// A message as one line of text: line feed, carriage return and tab as "\n", "\r", "\t"; the
// other C0 controls and delete as "\x00" … "\x1f", "\x7f"; the C1 controls U+0080 to U+009F,
// the line and paragraph separators U+2028, U+2029 and the bidirectional controls U+202A to
// U+202E and U+2066 to U+2069 (which would reorder what a reader sees) as "\u{80}" …
// "\u{2069}"; every byte that is not part of well-formed UTF-8 as "\xNN"; all else unchanged.
std::string escape_log_message(std::string_view message);

// "TRACE", "DEBUG", " INFO", " WARN", "ERROR".
std::string_view padded_level_name(log::Level level);

// The current alignment width of thread names (for tests and diagnostics).
std::size_t thread_name_width();

}  // namespace murmurscope::log_pipeline
