/*
 * Runs the fatal stop in a child process through a gtest death test, since the call ends its
 * process.
 */
#include "base/fatal_stop.h"

#include <string>

#include <gtest/gtest.h>

namespace murmurscope::base {
namespace {

std::string reported;

void record(std::string_view message) { reported = std::string(message); }

TEST(FatalStop, WritesTheMessageReportsItAndEndsWithCode101) {
  // Exit code 3 marks a reporter that was not called, distinct from the expected code.
  EXPECT_EXIT(
      {
        set_fatal_reporter(&record);
        report_fatal_stop("first");
        if (reported != "first") std::_Exit(3);
        fatal_stop("the runtime could not be built");
      },
      ::testing::ExitedWithCode(kFatalExitCode), "first\nthe runtime could not be built\n");
}

}  // namespace
}  // namespace murmurscope::base
