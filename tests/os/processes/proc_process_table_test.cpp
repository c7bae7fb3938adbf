/*
 * Checks the process table against real child processes and against a made-up proc folder.
 * Children run a copy of a system program under a chosen file name, and the table must report the
 * matching Windows image name, or the plain file name where none is known. A child shows its new
 * name only after exec, so tests wait for the image before relying on it.
 */
#include "os/processes/linux/proc_process_table.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "os/processes/linux/linux_image_names.h"
#include "support/temp_folder/temp_folder.h"

namespace murmurscope::os::processes {
namespace {

namespace fs = std::filesystem;

using test_support::TempFolder;

// A child running a copy of `sleep` under `name`; killed and reaped at the end.
class NamedChild {
 public:
  // The copy is what gives the process its image name, since that follows the executable file. The
  // parent returns straight after the fork, when the child may still be running the test program's
  // own image.
  NamedChild(const fs::path& folder, const std::string& name) : binary_(folder / name) {
    fs::copy_file("/bin/sleep", binary_);
    fs::permissions(binary_, fs::perms::owner_all);
    pid_ = ::fork();
    // The child must never return from here, or a second copy of the test program would carry on
    // with the tests; a failed exec therefore ends in _exit.
    if (pid_ == 0) {
      ::execl(binary_.c_str(), name.c_str(), "30", static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  // The kill comes first, otherwise waitpid would block until the 30 second sleep is over.
  ~NamedChild() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  Pid pid() const { return static_cast<Pid>(pid_); }
  const fs::path& binary() const { return binary_; }

  // exec replaces the image asynchronously to the parent: wait (bounded) until it has.
  bool wait_for_image(const ProcessTable& table, const std::string& expected) const {
    // 2000 tries with a 1 ms pause bound the wait at roughly two seconds or a little more.
    for (int i = 0; i < 2000; ++i) {
      if (table.image_name(pid()) == expected) return true;
      ::usleep(1000);
    }
    return false;
  }

 private:
  fs::path binary_;
  pid_t pid_ = -1;
};

TEST(ProcProcessTable, OwnProcessAndItsParent) {
  ProcProcessTable table;
  EXPECT_EQ(table.own_pid(), static_cast<Pid>(::getpid()));
  // This ties the test to the file name of its own executable, which has no Windows counterpart
  // and so comes back unchanged.
  EXPECT_EQ(table.image_name(table.own_pid()), "test_os_processes");
  EXPECT_EQ(table.current_exe_name(), "test_os_processes");
  EXPECT_FALSE(ProcProcessTable("/nonexistent").current_exe_name());
  EXPECT_EQ(table.parent_pid(table.own_pid()), static_cast<Pid>(::getppid()));
  // The first process has no parent.
  EXPECT_EQ(table.parent_pid(1), Pid{0});
}

TEST(ProcProcessTable, ChildrenUnderKnownAndUnknownNames) {
  TempFolder folder;
  ProcProcessTable table;
  struct Case {
    std::string file_name;
    std::string reported;
  };
  for (const Case& c : {Case{"zoom", "zoom.exe"}, Case{"zoom.exe", "zoom.exe"},
                        Case{"firefox-esr", "firefox.exe"}, Case{"my-player", "my-player"}}) {
    SCOPED_TRACE(c.file_name);
    NamedChild child(folder.path(), c.file_name);
    ASSERT_TRUE(child.wait_for_image(table, c.reported));
    EXPECT_EQ(table.parent_pid(child.pid()), table.own_pid());
  }
}

TEST(ProcProcessTable, ExecutableRemovedWhileRunningKeepsItsName) {
  TempFolder folder;
  ProcProcessTable table;
  NamedChild child(folder.path(), "slack");
  ASSERT_TRUE(child.wait_for_image(table, "slack.exe"));
  // The process lives on without its file, but Linux then adds a "(deleted)" mark to the target of
  // its exe link, which must not reach the reported name.
  fs::remove(child.binary());
  EXPECT_EQ(table.image_name(child.pid()), "slack.exe");
}

TEST(ProcProcessTable, ProcessesThatAreGone) {
  ProcProcessTable table;
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  EXPECT_EQ(table.image_name(static_cast<Pid>(pid)), std::nullopt);
  EXPECT_EQ(table.parent_pid(static_cast<Pid>(pid)), std::nullopt);
  EXPECT_EQ(table.image_name(0), std::nullopt);
  EXPECT_EQ(table.parent_pid(0), std::nullopt);
}

TEST(ProcProcessTable, StatLinesWithAwkwardCommandNames) {
  TempFolder root;
  struct Case {
    std::string stat;
    std::optional<Pid> parent;
  };
  // Parent 0 is a valid answer meaning no parent, and differs from nullopt, which means the line
  // could not be read.
  const Case cases[] = {
      {"77 (a) b (c) S 12 77 77 0 -1", Pid{12}},
      {"77 (x) S 0 0 0", Pid{0}},
      {"77 (sp ace) R 4000000000 1", Pid{4000000000u}},
      {"77 (broken S 12", std::nullopt},
      {"77 (x) S -3 1", std::nullopt},
      {"", std::nullopt},
  };
  ProcProcessTable table(root.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stat);
    fs::create_directories(root.path() / "77");
    // The temporary stream closes at the end of this statement, so the text is on file before the
    // table reads it; opening it again empties the previous case's line.
    std::ofstream(root.path() / "77" / "stat") << c.stat;
    EXPECT_EQ(table.parent_pid(77), c.parent);
  }
}

TEST(LinuxImageNames, KnownNamesMapOntoTheTable) {
  EXPECT_EQ(windows_image_name("zoom"), "zoom.exe");
  EXPECT_EQ(windows_image_name("teams-for-linux"), "msteams.exe");
  EXPECT_EQ(windows_image_name("Discord"), "discord.exe");
  EXPECT_EQ(windows_image_name("chrome"), "chrome.exe");
  EXPECT_EQ(windows_image_name("vivaldi-bin"), "vivaldi.exe");
  // Matching is case-sensitive: "Discord" is a known spelling, while "Zoom" is not and passes
  // through unchanged.
  EXPECT_EQ(windows_image_name("Zoom"), "Zoom");
  EXPECT_EQ(windows_image_name("paplay"), "paplay");
}

}  // namespace
}  // namespace murmurscope::os::processes
