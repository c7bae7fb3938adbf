/*
 * Checks the text that a log record becomes: UTC time, level, thread name, thread number, target
 * and message, closed by one newline. Records are built by hand with a fixed time, passed to
 * FormattedRecord and compared through line(). The width of the thread name column is shared by
 * the whole process and only grows, so expectations either read thread_name_width() or skip the
 * padding. Messages go through escape_log_message(), which is also tested directly.
 */
#include "log_pipeline/line_format.h"

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace murmurscope::log_pipeline {
namespace {

using namespace std::chrono;

// Fixes the time and target so that tests vary only the thread, level and message. The nanoseconds
// end in 789 on purpose: rounding would print .123457, while the expected .123456 shows that the
// extra digits are cut off.
log::Record record_of(std::string_view thread, std::uint64_t number, log::Level level,
                      std::string_view message) {
  log::Record record;
  record.level = level;
  record.target = "Murmurscope::utils";
  record.message = message;
  // 2026-12-16T04:41:38.123456789Z
  record.time = system_clock::time_point(seconds(1797396098) + nanoseconds(123456789));
  record.thread_name = thread;
  record.thread_number = number;
  return record;
}

TEST(LineFormat, FieldsInOrderWithSixFractionDigitsAndPaddedLevel) {
  // Level names are right-aligned to five characters, hence the leading space in INFO and WARN.
  const std::vector<std::pair<log::Level, std::string>> levels = {{log::Level::Trace, "TRACE"},
                                                                  {log::Level::Debug, "DEBUG"},
                                                                  {log::Level::Info, " INFO"},
                                                                  {log::Level::Warn, " WARN"},
                                                                  {log::Level::Error, "ERROR"}};
  for (const auto& [level, text] : levels) {
    log::Record record = record_of("main", 1, level, "hello world");
    FormattedRecord formatted(record);
    std::string line = formatted.line();
    std::string prefix = "2026-12-16T04:41:38.123456Z " + text + " ";
    EXPECT_EQ(line.substr(0, prefix.size()), prefix);
    // Compares only the end, because the number of spaces before "main" depends on the longest
    // name this process has formatted up to now.
    EXPECT_TRUE(line.ends_with("main ThreadId(01) Murmurscope::utils: hello world\n")) << line;
  }
}

TEST(LineFormat, ThreadNamesAlignToTheLongestSoFarAndUnnamedThreadsPrintNone) {
  const std::string long_name = "murmurscope-line-format-alignment-test-thread";
  log::Record long_record = record_of(long_name, 7, log::Level::Info, "a");
  FormattedRecord first(long_record);
  EXPECT_NE(first.line().find(" " + long_name + " ThreadId(07) "), std::string::npos);
  // At least 45, the length of this name; a longer name formatted earlier may have made the column
  // wider.
  EXPECT_GE(thread_name_width(), long_name.size());

  log::Record short_record = record_of("main", 1, log::Level::Info, "b");
  FormattedRecord second(short_record);
  // Padding goes on the left: at a width of 45, "main" gets 41 spaces before it. Thread numbers
  // have at least two digits, so 1 prints as 01 and 123 stays as it is.
  std::string padded = std::string(thread_name_width() - 4, ' ') + "main ThreadId(01) ";
  EXPECT_NE(second.line().find(" INFO " + padded), std::string::npos) << second.line();

  // This exact name marks a thread without one. Both the name and its padding are left out, so
  // ThreadId follows the level directly.
  log::Record unnamed = record_of("<unnamed>", 123, log::Level::Warn, "c");
  FormattedRecord third(unnamed);
  EXPECT_NE(third.line().find(" WARN ThreadId(123) Murmurscope::utils: c\n"), std::string::npos)
      << third.line();
}

// Whatever a message holds (a file name, a peer's text, a page's argument), its record is one
// line that cannot pass for another.
TEST(LineFormat, AnyMessageStaysOneLineWithItsControlsAndBrokenBytesEscaped) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"app\n2026-12-16T04:41:38.123456Z ERROR main ThreadId(01) Murmurscope::auth: forged",
       "app\\n2026-12-16T04:41:38.123456Z ERROR main ThreadId(01) Murmurscope::auth: forged"},
      {"crlf\r\nnext", "crlf\\r\\nnext"},
      {"back to start\rERROR overwritten", "back to start\\rERROR overwritten"},
      {"tab\there", "tab\\there"},
      {"\x1b[2K\x1b[1Gcleared \x1b]0;title\x07", "\\x1b[2K\\x1b[1Gcleared \\x1b]0;title\\x07"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"bell\a back\b form\f del\x7f", "bell\\x07 back\\x08 form\\x0c del\\x7f"},
      {"c1 \xc2\x85 next-line \xc2\x9b csi", "c1 \\u{85} next-line \\u{9b} csi"},
      {"separators \xe2\x80\xa8 and \xe2\x80\xa9", "separators \\u{2028} and \\u{2029}"},
      // Bidirectional controls would make "nimda" read as "admin", and reorder the rest.
      {"user=\xe2\x80\xae"
       "nimda\xe2\x80\xac end \xe2\x80\xaa\xe2\x80\xad\xe2\x81\xa6\xe2\x81\xa9 mark \xe2\x80\x8f",
       "user=\\u{202e}nimda\\u{202c} end \\u{202a}\\u{202d}\\u{2066}\\u{2069} mark \xe2\x80\x8f"},
      {"lone \xff byte, cut \xe2\x82", "lone \\xff byte, cut \\xe2\\x82"},
      {"overlong \xc0\xaf slash, surrogate \xed\xa0\x80",
       "overlong \\xc0\\xaf slash, surrogate \\xed\\xa0\\x80"},
      {"umlaut \xc3\xbc, nbsp \xc2\xa0, emoji \xf0\x9f\x8e\x99",
       "umlaut \xc3\xbc, nbsp \xc2\xa0, emoji \xf0\x9f\x8e\x99"},
      {"C:\\path\\with \"quotes\"", "C:\\path\\with \"quotes\""},
      {"", ""},
  };
  for (const auto& [message, escaped] : cases) {
    SCOPED_TRACE(escaped);
    EXPECT_EQ(escape_log_message(message), escaped);
    log::Record record = record_of("main", 1, log::Level::Info, message);
    FormattedRecord formatted(record);
    const std::string& line = formatted.line();
    EXPECT_TRUE(line.ends_with("Murmurscope::utils: " + escaped + "\n")) << line;
    // The first line break found must be the final character, which proves that none is left
    // inside the message.
    EXPECT_EQ(line.find_first_of("\r\n"), line.size() - 1);
  }
}

}  // namespace
}  // namespace murmurscope::log_pipeline
