/*
 * Checks which log is read for a capture and how its text becomes lines. The meeting log comes
 * first; if it is missing, is not valid UTF-8 or belongs to another capture, the end of the global
 * log is used, and only if that fails too is there an error, naming both. The cases write the
 * files into a temporary folder and read them through the fixture's read().
 */
#include "transcript_uploader/capture_logs.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/temp_folder/temp_folder.h"
#include "upload_fixture.h"

namespace murmurscope::transcript_uploader {}
namespace murmurscope::test_support {
using namespace murmurscope::transcript_uploader;
namespace {

// A CR is cut only directly before a line feed, so one inside a line or at the open end stays. A
// final line feed starts no further line: a lone line feed is one empty line, not two.
TEST(SplitLogLines, LineEndsAreCutOnceAndALastOpenLineCounts) {
  struct Case {
    std::string_view text;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"\n", {""}},
      {"one", {"one"}},
      {"one\n", {"one"}},
      {"one\r\ntwo\n", {"one", "two"}},
      {"one\ntwo", {"one", "two"}},
      {"cr\rinside\n", {"cr\rinside"}},
      {"\r\n\r\n", {"", ""}},
      {"trailing cr\r", {"trailing cr\r"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_log_lines(c.text), c.lines) << c.text;
}

class CaptureLogs : public ::testing::Test {
 protected:
  std::expected<CaptureDebugLogs, std::string> read(std::string_view capture_id = "capture-1") {
    return read_capture_logs_in(dir_, manager_, capture_id);
  }

  // Declared before dir_, which is built from its path; members are initialised in this order.
  test_support::TempFolder folder_{"murmurscope-capture-logs"};
  fs::path dir_ = folder_.path();
  logging::MeetingLogManager manager_ = logging::MeetingLogManager::create();
};

TEST_F(CaptureLogs, MeetingLogFirstThenTheGlobalLogsLastThousandLines) {
  std::string global;
  // Keeping the last 1000 of 1500 lines leaves out 1 to 500, so the first one kept is 501.
  for (int i = 1; i <= 1500; ++i) global += fmt::format("global {}\n", i);
  write_file(global_log_path(dir_), global);

  auto fallback = read();
  ASSERT_TRUE(fallback.has_value()) << fallback.error();
  EXPECT_EQ(fallback->source, "global_fallback");
  ASSERT_EQ(fallback->lines.size(), 1000u);
  EXPECT_EQ(fallback->lines.front(), "global 501");
  EXPECT_EQ(fallback->lines.back(), "global 1500");

  // An empty meeting log is still a readable one and wins with no lines. None was started through
  // manager_, so no owner is known that could rule the file out.
  write_file(meeting_log_path(dir_), "");
  auto empty = read();
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, (CaptureDebugLogs{"meeting_log", {}}));

  write_file(meeting_log_path(dir_), "crlf\r\nlf\nno end");
  auto mixed = read();
  ASSERT_TRUE(mixed.has_value());
  EXPECT_EQ(*mixed, (CaptureDebugLogs{"meeting_log", {"crlf", "lf", "no end"}}));
  EXPECT_EQ(capture_debug_logs_to_json(*mixed),
            R"({"source":"meeting_log","lines":["crlf","lf","no end"]})");
}

TEST_F(CaptureLogs, InvalidUtf8CountsAsUnreadable) {
  write_file(meeting_log_path(dir_), "bad \xff byte\n");
  write_file(global_log_path(dir_), "good\n");
  auto fallback = read();
  ASSERT_TRUE(fallback.has_value());
  EXPECT_EQ(*fallback, (CaptureDebugLogs{"global_fallback", {"good"}}));

  // C3 opens a two-byte character, and the blank after it cannot continue one.
  write_file(global_log_path(dir_), "also \xc3 bad\n");
  auto neither = read();
  ASSERT_FALSE(neither.has_value());
  EXPECT_EQ(neither.error(),
            fmt::format("Failed to read meeting log ({}) and global log ({}): meeting=stream did "
                        "not contain valid UTF-8, global=stream did not contain valid UTF-8",
                        meeting_log_path(dir_).string(), global_log_path(dir_).string()));
}

TEST_F(CaptureLogs, BothMissingNamesBothFilesAndErrors) {
  auto neither = read();
  ASSERT_FALSE(neither.has_value());
  // The system's text, in the language of the test's locale.
  const std::string missing = std::strerror(ENOENT);
  EXPECT_EQ(neither.error(),
            fmt::format("Failed to read meeting log ({}) and global log ({}): meeting={} (os error "
                        "2), global={} (os error 2)",
                        meeting_log_path(dir_).string(), global_log_path(dir_).string(), missing,
                        missing));
}

TEST_F(CaptureLogs, AnotherCapturesMeetingLogIsNotRead) {
  write_file(global_log_path(dir_), "global\n");
  ASSERT_TRUE(manager_.start_meeting_log(meeting_log_path(dir_), "capture-2").has_value());
  logging::write_meeting_log(manager_.writer(), "two\n");
  // The owner must still be known after the log is closed: the same file is on disk for both reads
  // below, and the capture id alone decides.
  ASSERT_TRUE(manager_.finish_meeting_log().has_value());

  EXPECT_EQ(read("capture-1")->source, "global_fallback");
  EXPECT_EQ(*read("capture-2"), (CaptureDebugLogs{"meeting_log", {"two"}}));
}

}  // namespace
}  // namespace murmurscope::test_support
