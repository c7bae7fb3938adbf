/*
 * Checks that the scripted table answers from the processes a test adds and removes, and that its
 * own pid can be changed.
 */
#include "os/processes/sim/sim_process_table.h"

#include <gtest/gtest.h>

namespace murmurscope::os::processes {
namespace {

TEST(SimProcessTable, ScriptedProcesses) {
  SimProcessTable table(10);
  table.add_process(20, "chrome.exe", 1);
  table.add_process(21, std::nullopt, 20);
  EXPECT_EQ(table.own_pid(), Pid{10});
  EXPECT_EQ(table.image_name(20), "chrome.exe");
  // A process can exist without a known image name; its parent is still reported.
  EXPECT_EQ(table.image_name(21), std::nullopt);
  EXPECT_EQ(table.parent_pid(21), Pid{20});
  EXPECT_EQ(table.parent_pid(99), std::nullopt);
  table.remove_process(20);
  EXPECT_EQ(table.image_name(20), std::nullopt);
  table.set_own_pid(11);
  EXPECT_EQ(table.own_pid(), Pid{11});
}

}  // namespace
}  // namespace murmurscope::os::processes
