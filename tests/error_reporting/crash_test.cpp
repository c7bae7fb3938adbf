#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "receiver.h"

extern char** environ;

namespace murmurscope::error_reporting {
namespace {

using namespace std::chrono_literals;
using test_support::Receiver;

// Runs the helper and waits for it (at most 30 s; then it is killed). Returns its wait status.
int run_helper(const std::string& dsn, const std::string& mode) {
  std::vector<std::string> args = {CRASH_HELPER_PATH, dsn, Receiver::ca_file(), mode};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  EXPECT_EQ(::posix_spawn(&pid, CRASH_HELPER_PATH, nullptr, nullptr, argv.data(), environ), 0);
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ADD_FAILURE() << "the helper did not end in time";
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  return status;
}

TEST(CrashReport, UncaughtExceptionOfAThreadEndsTheProcessAfterItsFatalEventWasSent) {
  Receiver receiver;
  int status = run_helper(receiver.dsn(), "std-thread");
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
  EXPECT_EQ(WTERMSIG(status), SIGABRT);

  auto events = receiver.events();
  ASSERT_EQ(events.size(), 1u);
  const auto& event = events[0];
  EXPECT_EQ(event["level"], "fatal");
  EXPECT_EQ(event["release"], "2.3.6");
  EXPECT_EQ(event["environment"], "production");
  const auto& exception = event["exception"]["values"][0];
  EXPECT_EQ(exception["type"], "std::runtime_error");
  EXPECT_EQ(exception["value"], "helper thread failed");
  EXPECT_EQ(exception["mechanism"]["type"], "terminate");
  EXPECT_EQ(exception["mechanism"]["handled"], false);
  EXPECT_FALSE(exception["stacktrace"]["frames"].empty());
  EXPECT_EQ(event["breadcrumbs"]["values"][0]["message"], "about to fail");
}

TEST(CrashReport, ExceptionEscapingANamedThreadIsAFatalEventAndTheProcessGoesOn) {
  Receiver receiver;
  int status = run_helper(receiver.dsn(), "named-thread");
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);

  auto events = receiver.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["level"], "fatal");
  const auto& exception = events[0]["exception"]["values"][0];
  EXPECT_EQ(exception["type"], "std::logic_error");
  EXPECT_EQ(exception["value"], "named thread failed");
  EXPECT_EQ(exception["mechanism"]["type"], "thread");
  EXPECT_EQ(events[0]["threads"]["values"][0]["name"], "murmurscope-crash-helper");
}

}  // namespace
}  // namespace murmurscope::error_reporting
