// The real program under a private X server: it starts, writes "logs.log" in the line format,
// comes up without a window failure, and a terminate signal (an exit request) ends it with code 0.
#include <chrono>
#include <csignal>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include "main/main_app_fixture.h"
#include "support/xvfb/xvfb_server.h"

extern char** environ;

namespace murmurscope::main {
namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

TEST(XvfbStartup, StartsLogsAndQuitsWithCodeZero) {
  const auto& display = test_support::process_xvfb();
  auto root = main_testing::make_temp_dir();
  std::vector<std::string> variables = {
      "DISPLAY=" + display.display(),
      "GDK_BACKEND=x11",
      "HOME=" + root.string(),
      "XDG_DATA_HOME=" + (root / "data").string(),
      "XDG_CONFIG_HOME=" + (root / "config").string(),
      "XDG_CACHE_HOME=" + (root / "cache").string(),
      "XDG_RUNTIME_DIR=" + (root / "runtime").string(),
      "MURMURSCOPE_API_BASE=https://127.0.0.1:9/api/v1/",
      "MURMURSCOPE_ERROR_DSN=",
      "PATH=/usr/bin:/bin",
  };
  std::filesystem::create_directories(root / "runtime");
  std::filesystem::permissions(root / "runtime", std::filesystem::perms::owner_all);
  std::vector<char*> envp;
  for (auto& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  std::string program = MURMURSCOPE_PROGRAM;
  std::vector<char*> argv = {program.data(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);

  auto log_file = root / "data" / "com.murmurscope.lumivex" / "logs" / "logs.log";
  bool started = wait_for(
      [&] {
        return read_file(log_file).find("Starting token refresher loop") != std::string::npos;
      },
      std::chrono::seconds(30));
  // Window creation follows the refresher's start on the same task.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ::kill(child, SIGTERM);
  int status = 0;
  bool ended = wait_for([&] { return ::waitpid(child, &status, WNOHANG) == child; },
                        std::chrono::seconds(15));
  if (!ended) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  ASSERT_TRUE(started) << read_file(log_file);
  ASSERT_TRUE(ended);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  std::string log = read_file(log_file);
  EXPECT_NE(log.find("Exit requested event received"), std::string::npos) << log;
  EXPECT_EQ(log.find("Failed to create windows"), std::string::npos) << log;
  EXPECT_EQ(log.find("Failed to load tray icon"), std::string::npos) << log;
  const std::regex line(
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z (TRACE|DEBUG| INFO| WARN|ERROR) +\S* ?ThreadId\(\d{2,}\) [A-Za-z:_]+: .*)");
  std::istringstream lines(log);
  std::string text;
  int count = 0;
  while (std::getline(lines, text)) {
    ++count;
    EXPECT_TRUE(std::regex_match(text, line)) << text;
  }
  EXPECT_GT(count, 2);

  // The logs are the user's alone, and a clean exit leaves no socket or tray image behind.
  namespace fs = std::filesystem;
  EXPECT_EQ(fs::status(log_file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(log_file.parent_path()).permissions() & fs::perms::all,
            fs::perms::owner_all);
  std::error_code listing;
  for (const auto& entry :
       fs::directory_iterator(root / "runtime" / "com.murmurscope.lumivex", listing)) {
    std::string name = entry.path().filename().string();
    EXPECT_FALSE(name == "instance.sock" || name.starts_with("tray-")) << name << " was left";
  }
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

}  // namespace
}  // namespace murmurscope::main
