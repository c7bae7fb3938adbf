/*
 * Checks how records reach a meeting log file through two cells that the manager shares with its
 * writers: an active flag, and a mutex-guarded slot holding the open log. The first fixture fills
 * those cells by hand to reach states such as open but inactive; the second goes through start and
 * finish. Records are buffered, so a test flushes or finishes the log before it compares the
 * file's text. A record that finds the log inactive, closed or locked is dropped, and the tests
 * rely on that instead of on waiting.
 */
#include "logging/meeting_log.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/temp_folder/temp_folder.h"

namespace murmurscope::logging {
namespace {

namespace fs = std::filesystem;

// Puts a log into the slot without start_meeting_log, so that the slot and the active flag can be
// changed separately.
class MeetingLogTest : public ::testing::Test {
 protected:
  void open_log() {
    auto writer = log_pipeline::BufferedFileWriter::open(
        path_, log_pipeline::BufferedFileWriter::OpenMode::Truncate);
    ASSERT_TRUE(writer);
    // The active flag stays as it was; a test that wants records written must set it itself.
    manager_.current()->log = ActiveMeetingLog{path_, *std::move(writer)};
  }
  std::string contents() {
    {
      // The flush needs the mutex because it uses the same writer as write_meeting_log. The inner
      // scope releases it before the file is read, and without the flush short records would still
      // be in the buffer and absent from the result.
      std::lock_guard lock(manager_.current()->mutex);
      if (manager_.current()->log) {
        EXPECT_TRUE(manager_.current()->log->writer.flush());
      }
    }
    std::ifstream in(path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  test_support::TempFolder folder_{"murmurscope-meeting-log"};
  // Built from folder_, so it must stay declared after it: members are initialised in declaration
  // order.
  fs::path path_ = folder_ / "meeting.log";
  MeetingLogManager manager_ = MeetingLogManager::create();
};

TEST_F(MeetingLogTest, NewManagerIsIdleAndItsWriterSharesBothCells) {
  EXPECT_FALSE(manager_.is_active());
  EXPECT_FALSE(manager_.current()->log.has_value());
  MeetingLogWriter writer = manager_.writer();
  EXPECT_EQ(writer.active, manager_.active());
  EXPECT_EQ(writer.current, manager_.current());
  // A copied manager refers to the same cells, so a flag stored through the copy is seen by the
  // original.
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
  // An empty record leaves no trace in the expected text, not even a line break.
  write_meeting_log(writer, "");
  write_meeting_log(writer, "first\n");
  {
    std::lock_guard busy(manager_.current()->mutex);
    // Another thread holds the slot: the record is skipped without waiting.
    std::thread other([&] { write_meeting_log(writer, "while busy\n"); });
    // Joined while the lock is still held: if the write waited for the mutex, this join would not
    // return.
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
  // The six bytes of the short record are still in the buffer, so the file exists but is empty.
  EXPECT_EQ(fs::file_size(path_), 0u);
  std::string long_record(9000, 'r');
  write_meeting_log(manager_.writer(), long_record);
  // The 9000-byte record is on disk without a flush, and the buffered "short\n" went out ahead of
  // it, which gives 6 + 9000 bytes and keeps the records in order.
  EXPECT_EQ(fs::file_size(path_), 6u + 9000u);
  EXPECT_EQ(contents(), "short\n" + long_record);
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Uses the manager's own start and finish. dir_ is not created here, so a start has to make the
// folders it needs.
class MeetingLogLifecycle : public ::testing::Test {
 protected:
  test_support::TempFolder folder_{"murmurscope-meeting-log"};
  fs::path dir_ = folder_ / "root";
  MeetingLogManager manager_ = MeetingLogManager::create();
};

TEST_F(MeetingLogLifecycle, StartCreatesFoldersAndFinishWritesOutEverything) {
  const fs::path path = dir_ / "logs" / "meetings" / "meeting.log";
  MeetingLogWriter writer = manager_.writer();
  write_meeting_log(writer, "before the start\n");
  ASSERT_TRUE(manager_.start_meeting_log(path, "capture-1").has_value());
  EXPECT_TRUE(manager_.is_active());
  // The file is there as soon as the start returns, still empty: the record sent before the start
  // was dropped, not kept for later.
  EXPECT_EQ(fs::file_size(path), 0u);
  write_meeting_log(writer, "one\n");
  write_meeting_log(writer, "two\n");

  auto finished = manager_.finish_meeting_log();
  ASSERT_TRUE(finished.has_value());
  EXPECT_EQ(*finished, path);
  EXPECT_FALSE(manager_.is_active());
  EXPECT_EQ(read_all(path), "one\ntwo\n");

  write_meeting_log(writer, "after the finish\n");
  // Finishing with no open log is a success that holds no path, not an error.
  auto again = manager_.finish_meeting_log();
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(again->has_value());
  EXPECT_EQ(read_all(path), "one\ntwo\n");  // the file outlives the log
}

TEST_F(MeetingLogLifecycle, ASecondStartOnTheSamePathBeginsClean) {
  const fs::path path = dir_ / "meeting.log";
  ASSERT_TRUE(manager_.start_meeting_log(path, "capture-1").has_value());
  write_meeting_log(manager_.writer(), std::string(5000, 'a'));  // buffered only
  write_meeting_log(manager_.writer(), std::string(5000, 'b'));  // writes the a's out first
  // At this point the a's are in the file and the b's are still in the old writer's buffer. The
  // new start must empty the file, and the b's must not reach it afterwards.
  ASSERT_TRUE(manager_.start_meeting_log(path, "capture-2").has_value());
  write_meeting_log(manager_.writer(), "fresh\n");
  ASSERT_TRUE(manager_.finish_meeting_log().has_value());
  // Neither the old records nor a hole at the old offset are in the new log.
  EXPECT_EQ(read_all(path), "fresh\n");
}

TEST_F(MeetingLogLifecycle, AFailedStartLeavesTheOpenLogAsItWas) {
  const fs::path path = dir_ / "meeting.log";
  ASSERT_TRUE(manager_.start_meeting_log(path, "capture-1").has_value());
  write_meeting_log(manager_.writer(), "kept\n");
  fs::create_directories(dir_ / "a-folder");
  // Two ways to fail: the path is itself a folder, or its parent is a regular file, so no folder
  // can be made there.
  for (const fs::path& bad : {dir_ / "a-folder", dir_ / "meeting.log" / "below-a-file.log"}) {
    auto failed = manager_.start_meeting_log(bad, "capture-2");
    ASSERT_FALSE(failed.has_value()) << bad;
    EXPECT_FALSE(failed.error().display().empty());
  }
  // The failed starts came while a log was open. It must stay active with its buffered "kept\n",
  // and take further records.
  EXPECT_TRUE(manager_.is_active());
  write_meeting_log(manager_.writer(), "still\n");
  ASSERT_TRUE(manager_.finish_meeting_log().has_value());
  EXPECT_EQ(read_all(path), "kept\nstill\n");
}

TEST_F(MeetingLogLifecycle, ARecordFromTheThreadHoldingTheLockIsDroppedNotDeadlocked) {
  const fs::path path = dir_ / "meeting.log";
  ASSERT_TRUE(manager_.start_meeting_log(path).has_value());
  {
    std::lock_guard held(manager_.current()->mutex);
    // The calling thread already holds the slot's mutex, so waiting for it here would hang the
    // test. The record is lost, not queued: only "after\n" is in the file.
    write_meeting_log(manager_.writer(), "re-entered\n");
  }
  write_meeting_log(manager_.writer(), "after\n");
  ASSERT_TRUE(manager_.finish_meeting_log().has_value());
  EXPECT_EQ(read_all(path), "after\n");
}

TEST_F(MeetingLogLifecycle, ContendedRecordsAreWholeOrMissing) {
  const fs::path path = dir_ / "meeting.log";
  ASSERT_TRUE(manager_.start_meeting_log(path).has_value());
  constexpr int kRecords = 2000;
  auto log_from = [this](char name) {
    return std::thread([this, name] {
      for (int i = 0; i < kRecords; ++i) {
        // Each record is one call, line break included, so a record dropped under contention
        // leaves out a whole line and not a part of one.
        write_meeting_log(manager_.writer(), std::string(1, name) + std::to_string(i) + "\n");
      }
    });
  };
  std::thread first = log_from('x');
  std::thread second = log_from('y');
  first.join();
  second.join();
  ASSERT_TRUE(manager_.finish_meeting_log().has_value());

  std::istringstream lines(read_all(path));
  std::string line;
  int count = 0;
  // Last number seen from x and from y; -1 lets record 0 pass the greater-than check.
  int last[2] = {-1, -1};
  while (std::getline(lines, line)) {
    ASSERT_FALSE(line.empty());
    ASSERT_TRUE(line[0] == 'x' || line[0] == 'y') << line;
    int number = std::stoi(line.substr(1));
    // The comparison gives index 0 for x and 1 for y. Gaps are allowed, a step back is not: x0,
    // y0, x3 passes, x3 followed by x1 fails.
    int& previous = last[line[0] == 'y'];
    EXPECT_GT(number, previous) << "each thread's records stay in order";
    previous = number;
    ++count;
  }
  // How many records get through depends on timing, so only the bounds are fixed: at least one,
  // and at most 2 * 2000 = 4000.
  EXPECT_GT(count, 0);
  EXPECT_LE(count, 2 * kRecords);
}

TEST_F(MeetingLogLifecycle, ALogBelongsToTheCaptureThatStartedIt) {
  const fs::path path = dir_ / "meeting.log";
  auto touch = [] { return true; };
  // Nothing started in this process: a file left behind belongs to whoever asks.
  EXPECT_TRUE(manager_.with_closed_log_of("capture-9", touch).has_value());

  ASSERT_TRUE(manager_.start_meeting_log(path, "capture-1").has_value());
  // Another capture's finish is refused and must leave the log running.
  EXPECT_FALSE(manager_.finish_meeting_log_of("capture-2").has_value());
  EXPECT_TRUE(manager_.is_active());
  EXPECT_FALSE(manager_.with_closed_log_of("capture-1", touch).has_value());  // still open

  auto finished = manager_.finish_meeting_log_of("capture-1");
  ASSERT_TRUE(finished.has_value());
  ASSERT_TRUE(finished->has_value());
  EXPECT_EQ(**finished, path);
  EXPECT_FALSE(manager_.is_active());
  EXPECT_TRUE(manager_.with_closed_log_of("capture-1", touch).has_value());
  // The finished log still remembers its capture: capture-1 may work on the closed file, capture-2
  // may not.
  EXPECT_FALSE(manager_.with_closed_log_of("capture-2", touch).has_value());

  // A start that names no capture is everyone's.
  ASSERT_TRUE(manager_.start_meeting_log(path).has_value());
  // With no capture named at the start, any id may finish the log, and a different one may use the
  // closed file.
  auto anyone = manager_.finish_meeting_log_of("capture-2");
  ASSERT_TRUE(anyone.has_value());
  EXPECT_TRUE(manager_.with_closed_log_of("capture-3", touch).has_value());
}

}  // namespace
}  // namespace murmurscope::logging
