/*
 * Pins down how CappedLogFile grows, restarts and refuses. Each test gets its own temporary
 * folder, seeds or opens a file below it, writes through the class and then checks the bytes on
 * disk against current_size(). Lines may sit in a buffer, so a test that looks at the disk after a
 * short line has to call flush() or let the object be destroyed first. The size check comes before
 * a write: a file over its cap is emptied, while one exactly at its cap still takes a line.
 */
#include "log_pipeline/capped_log_file.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_folder/temp_folder.h"

namespace murmurscope::log_pipeline {
namespace {

namespace fs = std::filesystem;

class CappedLogFileTest : public ::testing::Test {
 protected:
  // Returns an empty string when the file cannot be opened, so a missing file and an empty one
  // look the same here. Binary mode keeps the bytes comparable with sizes.
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Creates the parent folders too, and replaces whatever the file held before.
  static void fill(const fs::path& path, std::size_t bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << std::string(bytes, 'x');
  }

  // Must stay above dir_, whose initialiser uses it; members are initialised in declaration order.
  test_support::TempFolder folder_{"murmurscope-capped-log"};
  fs::path dir_ = folder_ / "logs";
};

TEST_F(CappedLogFileTest, FileAtTheCapTakesOneMoreLineThenStartsAfresh) {
  fs::path path = dir_ / "logs.log";
  fill(path, CappedLogFile::kGlobalLogCapBytes);
  auto file = CappedLogFile::open(path, CappedLogFile::kGlobalLogCapBytes);
  ASSERT_TRUE(file) << file.error().display();
  // Opening counts the bytes already in the file, so the cap spans several runs of the program.
  EXPECT_EQ(file->current_size(), 2'097'152u);

  ASSERT_TRUE(file->write_all("first line\n"));
  ASSERT_TRUE(file->flush());
  EXPECT_EQ(fs::file_size(path), 2'097'152u + 11);  // not over the cap yet: appended

  // The size is now 2,097,163, which is over the cap, so this write empties the file first and
  // leaves only its own 12 bytes.
  ASSERT_TRUE(file->write_all("second line\n"));
  ASSERT_TRUE(file->flush());
  EXPECT_EQ(read(path), "second line\n");
  EXPECT_EQ(file->current_size(), 12u);
}

TEST_F(CappedLogFileTest, OversizedFileFromAnEarlierRunStartsAfreshAtTheFirstLine) {
  fs::path path = dir_ / "logs.log";
  fill(path, 3 * 1024 * 1024);
  auto file = CappedLogFile::open(path, CappedLogFile::kGlobalLogCapBytes);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write_all("fresh\n"));
  ASSERT_TRUE(file->flush());
  EXPECT_EQ(read(path), "fresh\n");
}

// With a cap of 100, the first lines are 14 bytes long. Seven make 98, the eighth is still allowed
// and gives 112, and the ninth finds 112 > 100 and restarts the file at 14.
TEST_F(CappedLogFileTest, NeverGrowsPastTheCapByMoreThanOneLine) {
  fs::path path = dir_ / "small.log";
  auto file = CappedLogFile::open(path, 100);
  ASSERT_TRUE(file);
  std::string expected_tail;
  for (int i = 0; i < 50; ++i) {
    std::string line = "line number " + std::to_string(i) + "\n";
    // Taken before the write, because the size at that moment decides whether the line is appended
    // or starts the file afresh.
    std::uint64_t before = file->current_size();
    ASSERT_TRUE(file->write_all(line));
    ASSERT_TRUE(file->flush());
    EXPECT_LE(fs::file_size(path), 100 + line.size());
    EXPECT_EQ(fs::file_size(path), file->current_size());
    if (before > 100) {
      EXPECT_EQ(read(path), line) << "a restart keeps nothing of the old content";
    }
  }
}

TEST_F(CappedLogFileTest, ShortLinesWaitInTheBufferLongOnesGoStraightToTheFile) {
  fs::path path = dir_ / "logs.log";
  auto file = CappedLogFile::open(path, CappedLogFile::kGlobalLogCapBytes);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write_all("short\n"));
  EXPECT_EQ(fs::file_size(path), 0u);

  std::string long_line(10'000, 'L');
  // Replaces the last letter, so the line is 10,000 bytes with its newline included.
  long_line.back() = '\n';
  ASSERT_TRUE(file->write_all(long_line));
  // The buffer was written out first, then the long line went to the file without buffering.
  EXPECT_EQ(fs::file_size(path), 6u + 10'000u);
  EXPECT_EQ(read(path), "short\n" + long_line);
}

TEST_F(CappedLogFileTest, CreatesMissingFoldersAndAppendsToAnExistingFile) {
  fs::path path = dir_ / "a" / "b" / "logs.log";
  {
    auto file = CappedLogFile::open(path, 1000);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write_all("one\n"));
  }  // written out when dropped
  // The first object has to be gone by now: its four bytes were only buffered, and this open takes
  // its size from the disk.
  auto file = CappedLogFile::open(path, 1000);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->current_size(), 4u);
  ASSERT_TRUE(file->write_all("two\n"));
  ASSERT_TRUE(file->flush());
  EXPECT_EQ(read(path), "one\ntwo\n");
}

TEST_F(CappedLogFileTest, TheFolderAndTheFileAreTheUsersAloneNewOrLeftOpenBefore) {
  // The mask drops set-id and sticky bits, leaving the nine permission bits to compare.
  auto mode = [](const fs::path& path) { return fs::status(path).permissions() & fs::perms::all; };
  fs::path fresh = dir_ / "fresh" / "logs.log";
  ASSERT_TRUE(CappedLogFile::open(fresh, 1000));
  EXPECT_EQ(mode(fresh.parent_path()), fs::perms::owner_all);
  EXPECT_EQ(mode(fresh), fs::perms::owner_read | fs::perms::owner_write);

  fs::path old = dir_ / "old" / "logs.log";
  fill(old, 10);
  fs::permissions(old.parent_path(), fs::perms::all);
  fs::permissions(old, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                           fs::perms::others_read);
  // Opening tightens what already exists, from 0777 to 0700 for the folder and from 0644 to 0600
  // for the file, and keeps the 10 bytes of content.
  auto file = CappedLogFile::open(old, 1000);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->current_size(), 10u);
  EXPECT_EQ(mode(old.parent_path()), fs::perms::owner_all);
  EXPECT_EQ(mode(old), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(CappedLogFileTest, ASymbolicLinkInTheFilesPlaceIsNeverFollowed) {
  fs::path victim = dir_ / "victim.txt";
  fill(victim, 10);
  fs::path path = dir_ / "logs" / "logs.log";
  fs::create_directories(path.parent_path());
  fs::create_symlink(victim, path);
  auto refused = CappedLogFile::open(path, 1000);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().os_error, ELOOP);
  EXPECT_NE(refused.error().display().find("symbolic link"), std::string::npos);

  // Planted while the file is open: the start afresh at the cap refuses it, and the file it
  // points to keeps every byte.
  fs::remove(path);
  auto file = CappedLogFile::open(path, 10);
  ASSERT_TRUE(file);
  // Twelve bytes against a cap of 10: accepted because the file was empty, but the next write must
  // restart. No flush comes between, so buffered bytes have to count towards the cap.
  ASSERT_TRUE(file->write_all("twelve bytes"));
  // Removes only the name; the open object keeps its descriptor, and the restart then meets the
  // link at the path.
  fs::remove(path);
  fs::create_symlink(victim, path);
  auto cut = file->write_all("next\n");
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().os_error, ELOOP);
  EXPECT_EQ(fs::file_size(victim), 10u);
}

TEST_F(CappedLogFileTest, FolderThatCannotBeCreatedIsAnError) {
  // A regular file used as a path component makes the system answer ENOTDIR.
  fill(dir_ / "not-a-folder", 1);
  auto file = CappedLogFile::open(dir_ / "not-a-folder" / "logs.log", 1000);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().os_error, ENOTDIR);
  EXPECT_NE(file.error().display().find("os error"), std::string::npos);
}

}  // namespace
}  // namespace murmurscope::log_pipeline
