#include "shell/plugins/updater/version_probe.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/own_environment.h"
#include "base/unique_fd.h"

namespace murmurscope::shell::plugins::updater {
namespace {

using Clock = std::chrono::steady_clock;

// A version answer is one short line; a program that writes more is not answering.
constexpr std::size_t kMaxAnswerBytes = 4096;

std::string exit_text(int status) {
  if (WIFEXITED(status)) return fmt::format("it exited with status {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return fmt::format("it ended by signal {}", WTERMSIG(status));
  return "it ended abnormally";
}

std::string version_in(std::string_view output) {
  std::string_view line = output.substr(0, output.find('\n'));
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
    line.remove_suffix(1);
  auto space = line.find_last_of(" \t");
  return std::string(space == std::string_view::npos ? line : line.substr(space + 1));
}

// Waits for the child until `deadline`; kills and reaps it after that. The status, or none when
// it had to be killed.
std::optional<int> reap(pid_t child, Clock::time_point deadline) {
  int status = 0;
  while (true) {
    pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child) return status;
    if (done < 0 && errno != EINTR) return std::nullopt;
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(child, SIGKILL);
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return std::nullopt;
}

}  // namespace

std::expected<std::string, std::string> probe_program_version(const std::filesystem::path& program,
                                                              std::chrono::milliseconds limit) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
    return std::unexpected(fmt::format("cannot start it: {}", std::strerror(errno)));
  base::UniqueFd read_end(pipe_fds[0]);
  base::UniqueFd write_end(pipe_fds[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

  std::string path = program.string();
  std::string flag = "--version";
  std::vector<char*> argv = {path.data(), flag.data(), nullptr};
  // The program's own web-engine variables are not the user's; its replacement must not see them.
  std::vector<std::string> environment = base::environment_without_own();
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t child = 0;
  int spawned = ::posix_spawn(&child, path.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  write_end = base::UniqueFd();
  if (spawned != 0)
    return std::unexpected(fmt::format("cannot start it: {}", std::strerror(spawned)));

  const auto deadline = Clock::now() + limit;
  std::string output;
  bool too_long = false;
  char buffer[512];
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    pollfd ready{read_end.get(), POLLIN, 0};
    int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) break;
    ssize_t got = ::read(read_end.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    output.append(buffer, static_cast<std::size_t>(got));
    if (output.size() > kMaxAnswerBytes) {
      too_long = true;
      break;
    }
  }
  read_end = base::UniqueFd();
  // A program that closed its output but keeps running has the rest of the bound to end.
  auto status = reap(child, too_long ? Clock::now() : deadline);
  if (!status) {
    return std::unexpected(
        too_long ? std::string("it wrote more than a version line")
                 : fmt::format("it did not answer within {} s",
                               std::chrono::ceil<std::chrono::seconds>(limit).count()));
  }
  if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return std::unexpected(exit_text(*status));
  std::string version = version_in(output);
  if (version.empty()) return std::unexpected(std::string("it answered no version"));
  return version;
}

}  // namespace murmurscope::shell::plugins::updater
