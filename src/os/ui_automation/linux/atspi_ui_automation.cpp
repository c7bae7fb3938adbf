#include "os/ui_automation/linux/atspi_ui_automation.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/own_environment.h"
#include "base/unique_fd.h"
#include "os/ui_automation/linux/reader_protocol.h"

namespace murmurscope::os::ui_automation {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::size_t kMaxAnswerBytes = 8 << 20;
// A reader told to end, idle, ends at once; one that does not within this is killed.
constexpr milliseconds kEndBound{2000};

int milliseconds_until(Clock::time_point deadline) {
  auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

std::string system_text(int error) { return std::strerror(error); }

// The reader process and its end of the socket. Killed and reaped when it goes.
class ReaderProcess {
 public:
  static std::expected<ReaderProcess, std::string> start(
      const AtspiUiAutomation::Options& options) {
    if (options.reader.empty()) return std::unexpected(std::string("no reader program"));
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
      return std::unexpected("socketpair: " + system_text(errno));
    base::UniqueFd ours(fds[0]);
    base::UniqueFd theirs(fds[1]);

    std::vector<std::string> argv_text = options.reader;
    argv_text.push_back("--call-timeout-ms=" + std::to_string(options.call_timeout.count()));
    argv_text.push_back("--hung-retry-ms=" + std::to_string(options.hung_retry.count()));
    std::vector<char*> argv;
    for (auto& argument : argv_text) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text =
        options.environment.empty() ? base::environment_without_own() : options.environment;
    std::vector<char*> envp;
    for (auto& entry : env_text) envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, theirs.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, theirs.get(), STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // The program's other descriptors (sockets, the audio connection) are none of its business.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    pid_t pid = -1;
    int failed =
        ::posix_spawn(&pid, argv_text.front().c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0)
      return std::unexpected("cannot start " + argv_text.front() + ": " + system_text(failed));
    return ReaderProcess(pid, std::move(ours));
  }

  ReaderProcess(ReaderProcess&& other) noexcept
      : pid_(std::exchange(other.pid_, -1)),
        socket_(std::move(other.socket_)),
        buffer_(std::move(other.buffer_)) {}
  ReaderProcess& operator=(ReaderProcess&&) = delete;
  ~ReaderProcess() { end(); }

  // One answer line, without its end, by the deadline.
  std::expected<std::string, std::string> read_line(Clock::time_point deadline) {
    for (;;) {
      if (auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      if (buffer_.size() > kMaxAnswerBytes) return std::unexpected(std::string("answer too long"));
      int left = milliseconds_until(deadline);
      if (left == 0) return std::unexpected(std::string("no answer in time"));
      pollfd ready{socket_.get(), POLLIN, 0};
      int polled = ::poll(&ready, 1, left);
      if (polled < 0 && errno == EINTR) continue;
      if (polled < 0) return std::unexpected("poll: " + system_text(errno));
      if (polled == 0) continue;
      char chunk[16384];
      ssize_t got = ::recv(socket_.get(), chunk, sizeof(chunk), 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return std::unexpected(std::string("the reader ended"));
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }

  std::expected<void, std::string> send_line(std::string_view line, Clock::time_point deadline) {
    while (!line.empty()) {
      int left = milliseconds_until(deadline);
      if (left == 0) return std::unexpected(std::string("the reader takes no request in time"));
      pollfd ready{socket_.get(), POLLOUT, 0};
      int polled = ::poll(&ready, 1, left);
      if (polled < 0 && errno == EINTR) continue;
      if (polled <= 0) continue;
      ssize_t sent = ::send(socket_.get(), line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (sent <= 0) return std::unexpected(std::string("the reader ended"));
      line.remove_prefix(static_cast<std::size_t>(sent));
    }
    return {};
  }

  // Ends the reader: told by the end of its input, killed if it does not go within the bound.
  void end(milliseconds bound = kEndBound) {
    if (pid_ <= 0) return;
    socket_ = base::UniqueFd();
    auto deadline = Clock::now() + bound;
    for (;;) {
      pid_t done = ::waitpid(pid_, nullptr, WNOHANG);
      if (done == pid_ || (done < 0 && errno != EINTR)) break;
      if (Clock::now() >= deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(milliseconds(2));
    }
    pid_ = -1;
  }

 private:
  ReaderProcess(pid_t pid, base::UniqueFd socket) : pid_(pid), socket_(std::move(socket)) {}

  pid_t pid_ = -1;
  base::UniqueFd socket_;
  std::string buffer_;
};

class AtspiSession final : public AutomationSession {
 public:
  AtspiSession(std::optional<ReaderProcess> reader, std::optional<std::string> no_bus,
               Clock::time_point deadline, const AtspiUiAutomation::Options& options)
      : reader_(std::move(reader)),
        no_bus_(std::move(no_bus)),
        deadline_(deadline),
        call_timeout_(options.call_timeout),
        late_("the accessibility bus did not answer within " +
              std::to_string(options.session_bound.count()) + " ms") {}

  std::expected<std::vector<std::optional<EditControl>>, EditSearchError> edit_controls(
      const processes::TopLevelWindow& window) override {
    if (no_bus_)
      return std::unexpected(EditSearchError{EditSearchError::Kind::NotExposed, *no_bus_});
    auto line = ask({.op = reader::Request::Op::Edits,
                     .pid = window.pid,
                     .title = window.title,
                     .handle = window.handle});
    if (!line)
      return std::unexpected(EditSearchError{EditSearchError::Kind::Element, line.error()});
    auto answer = reader::parse_edits(*line);
    if (!answer) return std::unexpected(fault(answer.error()));
    return *answer;
  }

  std::vector<processes::Pid> program_pids() override {
    if (no_bus_) return {};
    auto line = ask({.op = reader::Request::Op::Programs});
    if (!line) return {};
    auto pids = reader::parse_programs(*line);
    if (!pids) {
      fault(pids.error());
      return {};
    }
    return *pids;
  }

  std::vector<processes::TopLevelWindow> windows_of(processes::Pid pid) override {
    if (no_bus_) return {};
    auto line = ask({.op = reader::Request::Op::Windows, .pid = pid});
    if (!line) return {};
    auto windows = reader::parse_windows(*line);
    if (!windows) {
      fault(windows.error());
      return {};
    }
    return *windows;
  }

 private:
  // The reader's answer to one request, by the session's deadline; the reader's budget leaves
  // room for the bus call it may be in when its own time runs out.
  std::expected<std::string, std::string> ask(reader::Request request) {
    if (!reader_) return std::unexpected(dead_);
    auto left = std::chrono::duration_cast<milliseconds>(deadline_ - Clock::now());
    if (left <= milliseconds::zero()) return std::unexpected(kill(late_));
    request.budget = std::max(milliseconds::zero(), left - call_timeout_);
    if (auto sent = reader_->send_line(reader::request_line(request), deadline_); !sent)
      return std::unexpected(kill(late_));
    auto line = reader_->read_line(deadline_);
    if (!line) return std::unexpected(kill(late_));
    return line;
  }

  std::string kill(const std::string& why) {
    if (reader_) reader_->end(milliseconds::zero());
    reader_.reset();
    dead_ = why;
    return why;
  }

  EditSearchError fault(const std::string& what) {
    return {EditSearchError::Kind::Element,
            kill("the accessibility reader answered wrongly: " + what)};
  }

  std::optional<ReaderProcess> reader_;
  std::optional<std::string> no_bus_;
  Clock::time_point deadline_;
  milliseconds call_timeout_;
  std::string late_;
  std::string dead_;
};

}  // namespace

std::expected<std::unique_ptr<AutomationSession>, OpenError> AtspiUiAutomation::open() {
  const auto deadline = Clock::now() + options_.session_bound;
  auto reader = ReaderProcess::start(options_);
  if (!reader) return std::unexpected(OpenError{OpenError::Stage::Create, reader.error()});
  auto hello = reader->read_line(deadline);
  if (!hello) {
    reader->end(milliseconds::zero());
    return std::unexpected(OpenError{OpenError::Stage::Create,
                                     "the accessibility reader did not start within " +
                                         std::to_string(options_.session_bound.count()) + " ms"});
  }
  auto bus = reader::parse_hello(*hello);
  if (!bus) {
    reader->end(milliseconds::zero());
    return std::unexpected(OpenError{OpenError::Stage::Create,
                                     "the accessibility reader answered wrongly: " + bus.error()});
  }
  if (*bus) {
    // No bus: the reader has said so and ends.
    return std::make_unique<AtspiSession>(std::nullopt, std::move(*bus), deadline, options_);
  }
  return std::make_unique<AtspiSession>(std::move(*reader), std::nullopt, deadline, options_);
}

}  // namespace murmurscope::os::ui_automation
