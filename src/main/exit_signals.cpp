#include "main/exit_signals.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include "base/named_thread.h"
#include "main/quit.h"

namespace murmurscope::main {
namespace {

int g_signal_pipe_write = -1;

void on_exit_signal(int signal_number) {
  const int saved_errno = errno;
  const char byte = static_cast<char>(signal_number);
  [[maybe_unused]] ssize_t written = ::write(g_signal_pipe_write, &byte, 1);
  errno = saved_errno;
}

}  // namespace

std::expected<void, std::string> install_exit_signal_handler(const shell::AppHandle& app) {
  if (g_signal_pipe_write >= 0) return {};
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    return std::unexpected(fmt::format("pipe failed: {}", std::strerror(errno)));
  // A full pipe drops the signal's byte instead of blocking the handler; one byte is enough.
  ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
  g_signal_pipe_write = fds[1];

  shell::WeakAppHandle weak = app.downgrade();
  const int read_fd = fds[0];
  auto watcher = base::spawn_named("murmurscope-exit-signals", [weak, read_fd] {
    char byte = 0;
    while (true) {
      ssize_t got = ::read(read_fd, &byte, 1);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return;
      shell::AppHandle live = weak.upgrade();
      if (!live.valid()) return;
      // A log-out asks nobody: a running recording is stopped and queued, then the app ends.
      mark_unattended_exit();
      live.request_exit(0);
    }
  });
  if (!watcher) return std::unexpected(watcher.error());
  watcher->detach();  // lives as long as the process

  struct sigaction action {};
  action.sa_handler = &on_exit_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal_number : {SIGTERM, SIGINT}) {
    if (::sigaction(signal_number, &action, nullptr) != 0) {
      return std::unexpected(fmt::format("sigaction failed: {}", std::strerror(errno)));
    }
  }
  return {};
}

}  // namespace murmurscope::main
