#include "logging/meeting_log.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <unistd.h>

namespace murmurscope::logging {
namespace {

namespace fs = std::filesystem;

class MeetingLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = fs::temp_directory_path() /
            ("meeting-log-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".log");
    fs::remove(path_);
  }
  void TearDown() override { fs::remove(path_); }

  void open_log() {
    auto writer = log_pipeline::BufferedFileWriter::open(
        path_, log_pipeline::BufferedFileWriter::OpenMode::Truncate);
    ASSERT_TRUE(writer);
    manager_.current()->log = ActiveMeetingLog{path_, *std::move(writer)};
  }
  std::string contents() {
    {
      std::lock_guard lock(manager_.current()->mutex);
      if (manager_.current()->log) {
        EXPECT_TRUE(manager_.current()->log->writer.flush());
      }
    }
    std::ifstream in(path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  fs::path path_;
  MeetingLogManager manager_ = MeetingLogManager::create();
};

TEST_F(MeetingLogTest, NewManagerIsIdleAndItsWriterSharesBothCells) {
  EXPECT_FALSE(manager_.is_active());
  EXPECT_FALSE(manager_.current()->log.has_value());
  MeetingLogWriter writer = manager_.writer();
  EXPECT_EQ(writer.active, manager_.active());
  EXPECT_EQ(writer.current, manager_.current());
  MeetingLogManager copy = manager_;
  copy.active()->store(true);
  EXPECT_TRUE(manager_.is_active());
}

TEST_F(MeetingLogTest, WritesOnlyWhileActiveOpenAndUnlocked) {
  MeetingLogWriter writer = manager_.writer();
  write_meeting_log(writer, "before any log\n");  // inactive, nothing open: nothing happens

  open_log();
  write_meeting_log(writer, "open but not active\n");
  manager_.active()->store(true);
  write_meeting_log(writer, "");
  write_meeting_log(writer, "first\n");
  {
    std::lock_guard busy(manager_.current()->mutex);
    // Another thread holds the slot: the record is skipped without waiting.
    std::thread other([&] { write_meeting_log(writer, "while busy\n"); });
    other.join();
  }
  write_meeting_log(writer, "second\n");
  manager_.active()->store(false);
  write_meeting_log(writer, "after the finish\n");

  EXPECT_EQ(contents(), "first\nsecond\n");
}

TEST_F(MeetingLogTest, ActiveWithoutAnOpenLogDoesNothing) {
  manager_.active()->store(true);
  write_meeting_log(manager_.writer(), "nowhere to go\n");
  EXPECT_FALSE(fs::exists(path_));
}

TEST_F(MeetingLogTest, RecordsAreBufferedAndLongOnesGoStraightToTheFile) {
  open_log();
  manager_.active()->store(true);
  write_meeting_log(manager_.writer(), "short\n");
  EXPECT_EQ(fs::file_size(path_), 0u);
  std::string long_record(9000, 'r');
  write_meeting_log(manager_.writer(), long_record);
  EXPECT_EQ(fs::file_size(path_), 6u + 9000u);
  EXPECT_EQ(contents(), "short\n" + long_record);
}

}  // namespace
}  // namespace murmurscope::logging
