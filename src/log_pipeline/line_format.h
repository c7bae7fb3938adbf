// The one line format of the console, "logs.log" and the meeting log:
//   2026-12-16T04:41:38.123456Z  INFO main ThreadId(01) Murmurscope::utils: message
// (UTC with six fraction digits, the level in five characters, the thread's name right-aligned
// to the longest name printed so far, the thread number with at least two digits, the target,
// the message, a line feed). Never any terminal colour code. Called on the logging thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "log_pipeline/log.h"

namespace murmurscope::log_pipeline {

// One record's lines, formatted at most once per form. The alignment width of thread names is
// process-wide and only grows; it is taken when the first form is asked for.
class FormattedRecord {
 public:
  explicit FormattedRecord(const log::Record& record) : record_(record) {}

  const log::Record& record() const { return record_; }
  // The message unchanged (console, "logs.log").
  const std::string& plain();
  // The message with the meeting log's escapes (escape_meeting_log_message).
  const std::string& escaped();

 private:
  const std::string& prefix();

  const log::Record& record_;
  std::optional<std::string> prefix_;
  std::optional<std::string> plain_;
  std::optional<std::string> escaped_;
};

// BEL, backspace, form feed, escape and delete as "\x07", "\x08", "\x0c", "\x1b", "\x7f";
// U+0080 to U+009F as "\u{80}" … "\u{9f}"; every other byte unchanged.
std::string escape_meeting_log_message(std::string_view message);

// "TRACE", "DEBUG", " INFO", " WARN", "ERROR".
std::string_view padded_level_name(log::Level level);

// The current alignment width of thread names (for tests and diagnostics).
std::size_t thread_name_width();

}  // namespace murmurscope::log_pipeline
