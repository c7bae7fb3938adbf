// Local storage is shared by the application's windows and kept across a restart: the same
// program run twice, as separate processes, over one data folder. The web engine's folders are
// closed to other users from the start, and what it stored is owner-only by the next start.
#include <cerrno>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "shell/gtk/gtk_test_app.h"
#include "support/xvfb/xvfb_server.h"

extern char** environ;

namespace murmurscope::shell::gtk {}
namespace murmurscope::test_support {
using namespace murmurscope::shell;
using namespace murmurscope::shell::gtk;
namespace {

struct ChildResult {
  int exit_code = -1;
  std::string output;
};

ChildResult run_child(const std::vector<std::string>& args,
                      const std::filesystem::path& data_home) {
  std::vector<std::string> env_text;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!std::string_view(*entry).starts_with("XDG_DATA_HOME=")) env_text.emplace_back(*entry);
  }
  env_text.push_back("XDG_DATA_HOME=" + data_home.string());
  std::vector<char*> envp;
  for (auto& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_text = {MURMURSCOPE_STORAGE_CHILD};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  ChildResult result;
  if (spawned != 0) {
    close(out[0]);
    return result;
  }
  auto deadline = std::chrono::steady_clock::now() + 90s;
  char buffer[256];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd ready{out[0], POLLIN, 0};
    if (poll(&ready, 1, 200) <= 0) continue;
    ssize_t got = read(out[0], buffer, sizeof(buffer));
    if (got <= 0) break;
    result.output.append(buffer, static_cast<std::size_t>(got));
  }
  close(out[0]);
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline && waitpid(pid, &status, WNOHANG) == 0) {
    std::this_thread::sleep_for(20ms);
  }
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return result;
  }
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// Every entry under `root` (itself included) whose mode is not 0700 for a folder or 0600 for a
// file, with its mode.
std::vector<std::string> not_private(const std::filesystem::path& root) {
  std::vector<std::string> found;
  auto check = [&](const std::filesystem::path& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || S_ISLNK(info.st_mode)) return;
    mode_t wanted = S_ISDIR(info.st_mode) ? 0700 : 0600;
    if ((info.st_mode & 07777) != wanted)
      found.push_back(fmt::format("{} {:o}", path.string(), info.st_mode & 07777));
  };
  check(root);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) check(entry.path());
  return found;
}

TEST(GtkStorage, LocalStorageIsSharedByWindowsAndSurvivesARestart) {
  test_support::process_xvfb();
  TempFolder temp;
  const std::string value = fmt::format("kept-{}", getpid());

  const auto app_data = temp.path() / "com.murmurscope.lumivex";
  const auto cache = temp.path() / "cache" / "com.murmurscope.lumivex";
  // An earlier version kept the web cache in the data folder: it is rebuilt among the caches.
  std::filesystem::create_directories(app_data / "webview-cache" / "WebKitCache");

  auto first = run_child({"write", value}, temp.path());
  EXPECT_EQ(first.exit_code, 0) << first.output;
  EXPECT_NE(first.output.find("other-window=" + value + "\n"), std::string::npos) << first.output;

  EXPECT_FALSE(std::filesystem::exists(app_data / "webview-cache"));
  for (const auto& folder : {app_data / "webview", cache}) {
    struct stat info {};
    ASSERT_EQ(lstat(folder.c_str(), &info), 0) << folder;
    EXPECT_EQ(info.st_mode & 07777, 0700u) << folder;
  }

  auto second = run_child({"read"}, temp.path());
  EXPECT_EQ(second.exit_code, 0) << second.output;
  EXPECT_NE(second.output.find("restored=" + value + "\n"), std::string::npos) << second.output;
  EXPECT_NE(second.output.find("last=" + value + "\n"), std::string::npos) << second.output;
  for (const auto& folder : {app_data / "webview", cache})
    EXPECT_EQ(not_private(folder), std::vector<std::string>{}) << folder;
}

}  // namespace
}  // namespace murmurscope::test_support
