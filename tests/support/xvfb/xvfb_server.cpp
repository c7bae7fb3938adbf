/*
 * Runs Xvfb as a child process and learns its display number through a pipe. Starting makes up to
 * three attempts, each of which forks, executes Xvfb and reads until a whole line has arrived or
 * the time is up. The object then owns the child's pid until stop() has ended and reaped it. A
 * process-wide instance is built on first use and also points the environment at its display.
 */
#include "support/xvfb/xvfb_server.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace murmurscope::test_support {
namespace {

// Polls every 10 ms so that the wait has a bound, which a blocking waitpid would not. Success also
// reaps the child; ECHILD counts as gone because there is nothing left to wait for.
bool wait_exit(pid_t pid, std::chrono::milliseconds bound) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno == ECHILD)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

std::expected<std::unique_ptr<XvfbServer>, std::string> XvfbServer::start(Options options) {
  // Servers started at the same moment by other test programs can take the display number this
  // one chose and make it give up at once: such a start is tried again, a few times.
  for (int attempt = 1;; ++attempt) {
    // Any failure is retried, not just a lost race, so with the default timeout three silent
    // starts can take over 45 s.
    auto started = start_once(options);
    if (started || attempt == 3) return started;
  }
}

std::expected<std::unique_ptr<XvfbServer>, std::string> XvfbServer::start_once(
    const Options& options) {
  int pipe_fds[2];
  // Close-on-exec keeps both ends out of programs that other threads launch meanwhile; a stray
  // copy of the write end would hold back the end-of-file the reader relies on.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0)
    return std::unexpected(fmt::format("pipe: {}", std::strerror(errno)));
  const std::string fd_text = std::to_string(pipe_fds[1]);
  std::vector<std::string> args = {"Xvfb",     "-displayfd",   fd_text,      "-screen",
                                   "0",        options.screen, "-nolisten",  "tcp",
                                   "-noreset", "-nolock",      "+extension", "RANDR"};
  // Built before the fork because allocating memory is not async-signal-safe. The pointers refer
  // into args, which must stay unchanged until exec.
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) return std::unexpected(fmt::format("fork: {}", std::strerror(errno)));
  if (pid == 0) {
    // Only async-signal-safe calls until exec.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no death signal would come; a changed parent
    // pid reveals that.
    if (getppid() != parent) _exit(127);
    int flags = fcntl(pipe_fds[1], F_GETFD);
    // Xvfb must inherit the write end, since -displayfd names it by number.
    fcntl(pipe_fds[1], F_SETFD, flags & ~FD_CLOEXEC);
    int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      dup2(null_fd, STDIN_FILENO);
      dup2(null_fd, STDOUT_FILENO);
      dup2(null_fd, STDERR_FILENO);
    }
    execvp("Xvfb", argv.data());
    _exit(127);
  }
  // With the parent's copy closed, a child that exits early, such as after a failed exec, ends the
  // read at once instead of using up the timeout.
  close(pipe_fds[1]);
  std::string number;
  auto deadline = std::chrono::steady_clock::now() + options.start_timeout;
  // The number may arrive in pieces, so only the newline marks it complete: "99\n" becomes display
  // ":99".
  while (number.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd ready{pipe_fds[0], POLLIN, 0};
    int polled = poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) break;
    char buffer[32];
    ssize_t got = read(pipe_fds[0], buffer, sizeof(buffer));
    if (got <= 0) break;
    number.append(buffer, static_cast<std::size_t>(got));
  }
  close(pipe_fds[0]);
  if (number.find('\n') == std::string::npos) {
    kill(pid, SIGKILL);
    wait_exit(pid, std::chrono::milliseconds(2000));
    return std::unexpected("Xvfb did not start (is it installed?)");
  }
  number.resize(number.find('\n'));
  return std::unique_ptr<XvfbServer>(new XvfbServer(pid, ":" + number));
}

XvfbServer::~XvfbServer() { stop(); }

void XvfbServer::stop() {
  // Makes a second call harmless, as when the destructor follows an explicit stop().
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  if (!wait_exit(pid_, std::chrono::milliseconds(3000))) {
    kill(pid_, SIGKILL);
    wait_exit(pid_, std::chrono::milliseconds(2000));
  }
  pid_ = -1;
}

const XvfbServer& process_xvfb() {
  // The static's initializer runs once even if several threads arrive together; the others wait
  // until the environment is set.
  static std::unique_ptr<XvfbServer> server = [] {
    auto started = XvfbServer::start();
    if (!started) {
      fmt::print(stderr, "{}\n", started.error());
      std::abort();
    }
    setenv("DISPLAY", (*started)->display().c_str(), 1);
    setenv("GDK_BACKEND", "x11", 1);
    // No accessibility bus runs here; GTK would only warn about it.
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GTK_A11Y", "none", 1);
    return std::move(*started);
  }();
  return *server;
}

}  // namespace murmurscope::test_support
