#include "shell/plugins/updater/version_probe.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <optional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/unique_fd.h"

extern char** environ;

namespace murmurscope::shell::plugins::updater {
namespace {

using Clock = std::chrono::steady_clock;

// A version answer is one short line; a program that writes more is not answering.
constexpr std::size_t kMaxAnswerBytes = 4096;
// The supervisor's own time past the bound: killing and reaping what the program left.
constexpr std::chrono::milliseconds kSweepBound{3000};

// What the supervisor tells about the program, over its status pipe.
struct Outcome {
  int status = 0;  // waitpid's, when the program ended within the bound
  int ended = 0;   // 1: it ended within the bound
  int strays = 0;  // processes it left that had to be killed
};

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

// What the check needs and no more: no session, no settings, no test hooks reach it.
bool passed_to_the_probe(std::string_view entry) {
  static constexpr std::array<std::string_view, 11> kNames = {"PATH",
                                                              "HOME",
                                                              "LANG",
                                                              "LANGUAGE",
                                                              "TZ",
                                                              "TMPDIR",
                                                              "LD_LIBRARY_PATH",
                                                              "ASAN_OPTIONS",
                                                              "UBSAN_OPTIONS",
                                                              "LSAN_OPTIONS",
                                                              "TSAN_OPTIONS"};
  auto equals = entry.find('=');
  if (equals == std::string_view::npos) return false;
  std::string_view name = entry.substr(0, equals);
  if (name.starts_with("LC_")) return true;
  for (auto allowed : kNames) {
    if (name == allowed) return true;
  }
  return false;
}

// ---- the supervisor: a forked copy of this process, which may call only what is safe after a
// fork of a threaded program (system calls, no allocation) until it exits ----

std::int64_t now_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void pause_ms(long ms) {
  timespec pause{0, ms * 1000000};
  ::nanosleep(&pause, nullptr);
}

// The pids killed so far, to count each stray once.
struct KilledSet {
  std::array<pid_t, 256> pids{};
  std::size_t size = 0;
  bool add(pid_t pid) {
    for (std::size_t i = 0; i < size; ++i) {
      if (pids[i] == pid) return false;
    }
    if (size < pids.size()) pids[size++] = pid;
    return true;
  }
};

// Kills every child of this process (orphans of the program's tree are reparented here, the
// subreaper) and reaps what died; false when it has none left.
bool kill_children(KilledSet& killed) {
  char path[64] = "/proc/self/task/";
  long tid = ::syscall(SYS_gettid);
  char digits[24];
  int length = 0;
  do {
    digits[length++] = static_cast<char>('0' + tid % 10);
    tid /= 10;
  } while (tid > 0);
  std::size_t at = std::strlen(path);
  while (length > 0) path[at++] = digits[--length];
  std::memcpy(path + at, "/children", sizeof("/children"));
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  char text[4096];
  ssize_t got = fd < 0 ? 0 : ::read(fd, text, sizeof(text));
  if (fd >= 0) ::close(fd);
  long pid = 0;
  bool in_number = false;
  for (ssize_t i = 0; i <= got; ++i) {
    char c = i < got ? text[i] : ' ';
    if (c >= '0' && c <= '9') {
      pid = pid * 10 + (c - '0');
      in_number = true;
    } else if (in_number) {
      if (::kill(static_cast<pid_t>(pid), SIGKILL) == 0) killed.add(static_cast<pid_t>(pid));
      pid = 0;
      in_number = false;
    }
  }
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  return !(::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD);
}

// Closes every descriptor above the standard ones but `keep` and `also_keep`.
void close_all_but(int keep, int also_keep) {
  int low = keep < also_keep ? keep : also_keep;
  int high = keep < also_keep ? also_keep : keep;
  if (low > 3) ::syscall(SYS_close_range, 3U, static_cast<unsigned>(low - 1), 0U);
  if (high > low + 1)
    ::syscall(SYS_close_range, static_cast<unsigned>(low + 1), static_cast<unsigned>(high - 1), 0U);
  ::syscall(SYS_close_range, static_cast<unsigned>(high + 1), ~0U, 0U);
}

[[noreturn]] void supervise(const char* program, char* const* argv, char* const* envp,
                            int output_fd, int status_fd, std::int64_t limit_ms) {
  // A copy of every descriptor of this process came along: only the two pipes stay, so that
  // no socket or lock of the program is held open by the check.
  output_fd = ::fcntl(output_fd, F_DUPFD_CLOEXEC, 10);
  status_fd = ::fcntl(status_fd, F_DUPFD_CLOEXEC, 10);
  if (output_fd < 0 || status_fd < 0) ::_exit(125);
  close_all_but(output_fd, status_fd);
  // Whatever the program starts and leaves behind comes to this process, not to init, so
  // that nothing outlives the bound.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  Outcome outcome;
  pid_t child = ::fork();
  if (child == 0) {
    ::setpgid(0, 0);
    int null_in = ::open("/dev/null", O_RDONLY);
    int null_out = ::open("/dev/null", O_WRONLY);
    if (null_in < 0 || null_out < 0) ::_exit(127);
    ::dup2(null_in, STDIN_FILENO);
    ::dup2(output_fd, STDOUT_FILENO);
    ::dup2(null_out, STDERR_FILENO);
    ::syscall(SYS_close_range, static_cast<unsigned>(STDERR_FILENO + 1), ~0U, 0U);
    ::execve(program, argv, envp);
    ::_exit(127);
  }
  ::close(output_fd);
  if (child > 0) {
    ::setpgid(child, child);
    const std::int64_t deadline = now_ms() + limit_ms;
    int status = 0;
    while (true) {
      pid_t done = ::waitpid(child, &status, WNOHANG);
      if (done == child) {
        outcome.ended = 1;
        outcome.status = status;
        break;
      }
      if ((done < 0 && errno != EINTR) || now_ms() >= deadline) break;
      pause_ms(5);
    }
    // The program's group first (it may still run), then every stray that left it (setsid).
    ::kill(-child, SIGKILL);
    if (!outcome.ended) {
      ::kill(child, SIGKILL);
      while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    KilledSet killed;
    const std::int64_t sweep_end = now_ms() + kSweepBound.count();
    while (kill_children(killed) && now_ms() < sweep_end) pause_ms(5);
    outcome.strays = static_cast<int>(killed.size);
  }
  const char* bytes = reinterpret_cast<const char*>(&outcome);
  std::size_t left = sizeof(outcome);
  while (left > 0) {
    ssize_t written = ::write(status_fd, bytes, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;
    bytes += written;
    left -= static_cast<std::size_t>(written);
  }
  ::_exit(child > 0 ? 0 : 126);
}

// Reads `fd` until its end, `deadline` or more than `max_bytes`; true when it ended.
bool read_until_end(int fd, std::string& text, Clock::time_point deadline, std::size_t max_bytes) {
  char buffer[512];
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd ready{fd, POLLIN, 0};
    int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return false;
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return true;
    text.append(buffer, static_cast<std::size_t>(got));
    if (text.size() > max_bytes) return false;
  }
}

}  // namespace

std::expected<std::string, std::string> probe_program_version(const std::filesystem::path& program,
                                                              std::chrono::milliseconds limit) {
  int output_pipe[2];
  int status_pipe[2];
  if (::pipe2(output_pipe, O_CLOEXEC) != 0)
    return std::unexpected(fmt::format("cannot start it: {}", std::strerror(errno)));
  base::UniqueFd output_read(output_pipe[0]);
  base::UniqueFd output_write(output_pipe[1]);
  if (::pipe2(status_pipe, O_CLOEXEC) != 0)
    return std::unexpected(fmt::format("cannot start it: {}", std::strerror(errno)));
  base::UniqueFd status_read(status_pipe[0]);
  base::UniqueFd status_write(status_pipe[1]);

  // Everything the supervisor needs is made before the fork: it allocates nothing.
  std::string path = program.string();
  std::string flag = "--version";
  std::vector<char*> argv = {path.data(), flag.data(), nullptr};
  std::vector<std::string> environment;
  for (char** entry = environ; entry && *entry; ++entry) {
    if (passed_to_the_probe(*entry)) environment.emplace_back(*entry);
  }
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  const auto deadline = Clock::now() + limit;
  pid_t supervisor = ::fork();
  if (supervisor < 0)
    return std::unexpected(fmt::format("cannot start it: {}", std::strerror(errno)));
  if (supervisor == 0) {
    ::close(output_read.get());
    ::close(status_read.get());
    supervise(path.c_str(), argv.data(), envp.data(), output_write.get(), status_write.get(),
              limit.count());
  }
  output_write = base::UniqueFd();
  status_write = base::UniqueFd();

  std::string output;
  (void)read_until_end(output_read.get(), output, deadline, kMaxAnswerBytes);
  const bool too_long = output.size() > kMaxAnswerBytes;
  output_read = base::UniqueFd();
  // The supervisor ends by the bound and its sweep; one that does not is killed.
  std::string status_bytes;
  (void)read_until_end(status_read.get(), status_bytes, deadline + kSweepBound * 2,
                       sizeof(Outcome));
  int supervisor_status = 0;
  if (status_bytes.size() < sizeof(Outcome)) ::kill(supervisor, SIGKILL);
  while (::waitpid(supervisor, &supervisor_status, 0) < 0 && errno == EINTR) {
  }
  if (status_bytes.size() < sizeof(Outcome))
    return std::unexpected(std::string("its check could not be watched to its end"));
  Outcome outcome;
  std::memcpy(&outcome, status_bytes.data(), sizeof(outcome));

  if (too_long) return std::unexpected(std::string("it wrote more than a version line"));
  if (!outcome.ended) {
    return std::unexpected(fmt::format("it did not answer within {} s",
                                       std::chrono::ceil<std::chrono::seconds>(limit).count()));
  }
  if (!WIFEXITED(outcome.status) || WEXITSTATUS(outcome.status) != 0)
    return std::unexpected(exit_text(outcome.status));
  if (outcome.strays > 0) {
    return std::unexpected(fmt::format("it left {} process{} running after its answer",
                                       outcome.strays, outcome.strays == 1 ? "" : "es"));
  }
  std::string version = version_in(output);
  if (version.empty()) return std::unexpected(std::string("it answered no version"));
  return version;
}

}  // namespace murmurscope::shell::plugins::updater
