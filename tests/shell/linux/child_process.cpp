/*
 * Starts a program with its standard output on a pipe and collects its lines and its exit code.
 * The constructor builds the child's environment and spawns it, next_line gathers bytes in
 * pending_ until a line is complete, and wait polls for the end. A pid_ of -1 means there is no
 * child to signal or reap, and the destructor kills a child whose exit was not collected.
 */
#include "shell/linux/child_process.h"

#include <cerrno>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace murmurscope::shell::linux {}
namespace murmurscope::test_support {
using namespace murmurscope::shell;
using namespace murmurscope::shell::linux;

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::pair<std::string, std::string>>& env) {
  std::vector<std::string> env_text;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    bool replaced = false;
    // The "=" is part of the comparison so that a name does not match a longer one that begins
    // with it. A dropped entry is added again below with its new value.
    for (const auto& [name, value] : env) replaced = replaced || text.starts_with(name + "=");
    if (!replaced) env_text.emplace_back(text);
  }
  for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
  // These pointers lead into env_text and args, so both must stay unchanged until the spawn
  // returns.
  std::vector<char*> envp;
  for (auto& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> args_p;
  for (auto& arg : args) args_p.push_back(arg.data());
  args_p.push_back(nullptr);

  int fds[2];
  // O_CLOEXEC closes the pipe's own descriptors in the child; the copy made on standard output
  // does not inherit the flag.
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  if (posix_spawn(&pid_, args_p[0], &actions, nullptr, args_p.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  // While this process kept a write end open, reading would never reach the end of the output.
  close(fds[1]);
  out_ = fds[0];
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !exit_code_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) close(out_);
}

std::optional<std::string> ChildProcess::next_line(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (auto newline = pending_.find('\n'); newline != std::string::npos) {
      std::string line = pending_.substr(0, newline);
      pending_.erase(0, newline + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || out_ < 0) return std::nullopt;
    pollfd ready{out_, POLLIN, 0};
    int polled = poll(&ready, 1, static_cast<int>(left.count()));
    // The deadline is fixed, so a retry after a signal does not lengthen the wait.
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return std::nullopt;
    char buffer[512];
    ssize_t got = read(out_, buffer, sizeof(buffer));
    if (got <= 0) return std::nullopt;
    pending_.append(buffer, static_cast<std::size_t>(got));
  }
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  if (exit_code_ || pid_ <= 0) return exit_code_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (true) {
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      exit_code_ = std::nullopt;
      // The child is reaped, and its pid may be given to another process, so the destructor must
      // not signal it.
      pid_ = -1;
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A child ended by SIGKILL, signal 9, gives 128 + 9 = 137.
  exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return exit_code_;
}

}  // namespace murmurscope::test_support
