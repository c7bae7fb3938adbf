// The real program under a private X server: it starts, writes "logs.log" in the line format,
// comes up without a window failure, and a terminate signal (an exit request) ends it with code 0.
#include <chrono>
#include <csignal>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include "main/main_app_fixture.h"
#include "support/eventually/eventually.h"
#include "support/temp_folder/temp_folder.h"
#include "support/xdg_environment/xdg_environment.h"
#include "support/xvfb/xvfb_server.h"

extern char** environ;

namespace murmurscope::main {
namespace {

using test_support::eventually;
using test_support::read_text;
using test_support::TempFolder;
using test_support::XdgEnvironment;

// Covers what the headless tests cannot: a separate process with its own environment, real signal
// handling, and files left on disk. The child runs in a temporary folder, so its logs and sockets
// stay apart from those of the user running the test.
TEST(XvfbStartup, StartsLogsAndQuitsWithCodeZero) {
  const auto& display = test_support::process_xvfb();
  TempFolder root("murmurscope-xvfb-startup");
  XdgEnvironment xdg(root.path());
  xdg.set("DISPLAY", display.display());
  xdg.set("GDK_BACKEND", "x11");
  // A loopback address keeps requests built on this base on the local machine.
  xdg.set("MURMURSCOPE_API_BASE", "https://127.0.0.1:9/api/v1/");
  xdg.set("MURMURSCOPE_ERROR_DSN", "");
  xdg.set("PATH", "/usr/bin:/bin");
  std::vector<std::string> variables = xdg.assignments();
  std::vector<char*> envp;
  // envp holds pointers into the strings of variables, so that vector must stay alive and
  // unchanged until the spawn. The closing null marks the end of the list.
  for (auto& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  std::string program = MURMURSCOPE_PROGRAM;
  std::vector<char*> argv = {program.data(), nullptr};
  pid_t child = 0;
  // posix_spawn returns the error number itself instead of setting errno, so zero means the child
  // was started.
  ASSERT_EQ(posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);

  auto log_file = xdg.data_home() / "com.murmurscope.lumivex" / "logs" / "logs.log";
  // Window creation follows the refresher's start on the same task.
  bool started = eventually(
      [&] {
        return read_text(log_file).find("Created the configured windows") != std::string::npos;
      },
      std::chrono::seconds(60), std::chrono::milliseconds(50));
  ::kill(child, SIGTERM);
  int status = 0;
  // With WNOHANG, waitpid returns 0 while the child still runs and its pid once it has ended,
  // which also reaps it and fills status.
  bool ended = eventually([&] { return ::waitpid(child, &status, WNOHANG) == child; },
                          std::chrono::seconds(15));
  // Comes before the assertions, because a fatal failure returns at once and would leave a stuck
  // child running.
  if (!ended) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  ASSERT_TRUE(started) << read_text(log_file);
  ASSERT_TRUE(ended);
  // False if the signal itself killed the child, so this tells a handled SIGTERM from the default
  // action.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  std::string log = read_text(log_file);
  EXPECT_NE(log.find("Exit requested event received"), std::string::npos) << log;
  EXPECT_EQ(log.find("Failed to create windows"), std::string::npos) << log;
  EXPECT_EQ(log.find("Failed to load tray icon"), std::string::npos) << log;
  // Levels are padded on the left to five characters, hence " INFO" beside "ERROR". The time
  // carries six fractional digits and a Z, and the thread number has at least two digits.
  const std::regex line(
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z (TRACE|DEBUG| INFO| WARN|ERROR) +\S* ?ThreadId\(\d{2,}\) [A-Za-z:_]+: .*)");
  std::istringstream lines(log);
  std::string text;
  int count = 0;
  while (std::getline(lines, text)) {
    ++count;
    EXPECT_TRUE(std::regex_match(text, line)) << text;
  }
  // Keeps an empty or nearly empty log from passing, since the loop above would then have checked
  // next to nothing.
  EXPECT_GT(count, 2);

  // The logs are the user's alone, and a clean exit leaves no socket or tray image behind.
  namespace fs = std::filesystem;
  // Masking with perms::all leaves the read, write and execute bits: 0600 for the file and 0700
  // for its folder.
  EXPECT_EQ(fs::status(log_file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(log_file.parent_path()).permissions() & fs::perms::all,
            fs::perms::owner_all);
  // With an error code the iterator does not throw: if the folder is gone, it equals the end
  // iterator and the loop is skipped, which counts as nothing left behind.
  std::error_code listing;
  for (const auto& entry :
       fs::directory_iterator(xdg.runtime_dir() / "com.murmurscope.lumivex", listing)) {
    std::string name = entry.path().filename().string();
    EXPECT_FALSE(name == "instance.sock" || name.starts_with("tray-")) << name << " was left";
  }
}

}  // namespace
}  // namespace murmurscope::main
