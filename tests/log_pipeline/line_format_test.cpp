#include "log_pipeline/line_format.h"

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace murmurscope::log_pipeline {
namespace {

using namespace std::chrono;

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
  const std::vector<std::pair<log::Level, std::string>> levels = {{log::Level::Trace, "TRACE"},
                                                                  {log::Level::Debug, "DEBUG"},
                                                                  {log::Level::Info, " INFO"},
                                                                  {log::Level::Warn, " WARN"},
                                                                  {log::Level::Error, "ERROR"}};
  for (const auto& [level, text] : levels) {
    log::Record record = record_of("main", 1, level, "hello world");
    FormattedRecord formatted(record);
    std::string line = formatted.plain();
    std::string prefix = "2026-12-16T04:41:38.123456Z " + text + " ";
    EXPECT_EQ(line.substr(0, prefix.size()), prefix);
    EXPECT_TRUE(line.ends_with("main ThreadId(01) Murmurscope::utils: hello world\n")) << line;
  }
}

TEST(LineFormat, ThreadNamesAlignToTheLongestSoFarAndUnnamedThreadsPrintNone) {
  const std::string long_name = "murmurscope-line-format-alignment-test-thread";
  log::Record long_record = record_of(long_name, 7, log::Level::Info, "a");
  FormattedRecord first(long_record);
  EXPECT_NE(first.plain().find(" " + long_name + " ThreadId(07) "), std::string::npos);
  EXPECT_GE(thread_name_width(), long_name.size());

  log::Record short_record = record_of("main", 1, log::Level::Info, "b");
  FormattedRecord second(short_record);
  std::string padded = std::string(thread_name_width() - 4, ' ') + "main ThreadId(01) ";
  EXPECT_NE(second.plain().find(" INFO " + padded), std::string::npos) << second.plain();

  log::Record unnamed = record_of("<unnamed>", 123, log::Level::Warn, "c");
  FormattedRecord third(unnamed);
  EXPECT_NE(third.plain().find(" WARN ThreadId(123) Murmurscope::utils: c\n"), std::string::npos)
      << third.plain();
}

TEST(LineFormat, MeetingLogEscapesOnlyItsControlCharacters) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"bell\a", "bell\\x07"},
      {"back\bspace", "back\\x08space"},
      {"form\ffeed", "form\\x0cfeed"},
      {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
      {"del\x7f", "del\\x7f"},
      {"c1 \xc2\x80 \xc2\x9f", "c1 \\u{80} \\u{9f}"},
      {"nbsp \xc2\xa0 stays", "nbsp \xc2\xa0 stays"},
      {"tab\tnew\nline\rcr", "tab\tnew\nline\rcr"},
      {"nul\x01\x02 kept", "nul\x01\x02 kept"},
      {"umlaut \xc3\xbc, emoji \xf0\x9f\x8e\x99", "umlaut \xc3\xbc, emoji \xf0\x9f\x8e\x99"},
      {"", ""},
  };
  for (const auto& [message, escaped] : cases) {
    EXPECT_EQ(escape_meeting_log_message(message), escaped);
    log::Record record = record_of("main", 1, log::Level::Info, message);
    FormattedRecord formatted(record);
    EXPECT_TRUE(formatted.escaped().ends_with("Murmurscope::utils: " + escaped + "\n"));
    EXPECT_TRUE(formatted.plain().ends_with("Murmurscope::utils: " + message + "\n"));
  }
}

}  // namespace
}  // namespace murmurscope::log_pipeline
