/*
 * Checks that a stat line yields the process state and parent pid or nothing at all, and that a
 * process counts as running only while it is neither a zombie nor gone.
 */
#include "os/processes/proc_files.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/eventually/eventually.h"

namespace murmurscope::os::processes {
namespace {

TEST(ProcFiles, StatLines) {
  struct Case {
    const char* line;
    std::optional<ProcStat> stat;
  };
  // The command name may itself hold spaces and parentheses, so the fields start after the last
  // closing one: "(a) b (c) S 12" gives S and 12.
  const Case cases[] = {
      {"77 (a) b (c) S 12 77 77 0 -1", ProcStat{'S', 12}},
      {"77 (x) Z 0 0 0", ProcStat{'Z', 0}},
      {"77 (sp ace) R 4000000000 1", ProcStat{'R', 4000000000u}},
      {"77 (x)) X 3", ProcStat{'X', 3}},
      {"77 (broken S 12", std::nullopt},
      {"77 (x) S -3 1", std::nullopt},
      {"77 (x) S", std::nullopt},
      {"77 (x) SS 1", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(parse_proc_stat(c.line), c.stat);
  }
}

TEST(ProcFiles, AZombieOrAReapedProcessDoesNotRun) {
  EXPECT_TRUE(process_running("/proc", static_cast<Pid>(::getpid())));
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  // Exited, not yet reaped: a zombie.
  EXPECT_TRUE(test_support::eventually([&] {
    return read_proc_stat("/proc", static_cast<Pid>(child)).value_or(ProcStat{}).state == 'Z';
  }));
  // A zombie keeps its /proc entry until waitpid collects it, so finding the entry is not enough
  // to call it running.
  EXPECT_FALSE(process_running("/proc", static_cast<Pid>(child)));
  ::waitpid(child, nullptr, 0);
  EXPECT_FALSE(process_running("/proc", static_cast<Pid>(child)));
  EXPECT_FALSE(process_running("/proc", 0));
}

}  // namespace
}  // namespace murmurscope::os::processes
