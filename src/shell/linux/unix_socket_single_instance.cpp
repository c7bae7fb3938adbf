/*
 * Makes one process the instance by an flock on instance.lock, and uses a Unix socket beside it to
 * carry the arguments and working folder of later launches. acquire either takes the lock and
 * starts a thread that runs serve, or sends its own launch as one line of JSON to the process that
 * holds the lock. The lock alone decides who is the instance; the socket file only says where to
 * reach it. release stops the thread before it gives up the socket and then the lock, while
 * hand_over stops the thread but keeps both descriptors open for a restarted process.
 */
#include "shell/linux/unix_socket_single_instance.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "base/json.h"
#include "log_pipeline/log.h"
#include "shell/linux/private_folder.h"

namespace murmurscope::shell::linux {
namespace {

constexpr std::string_view kTarget = "Murmurscope::shell::single_instance";
// 1 << 20 is 1,048,576 bytes. acquire checks the limit before it connects, and serve applies it to
// what it reads.
constexpr std::size_t kMaxNoticeBytes = 1 << 20;
constexpr std::chrono::milliseconds kRetryPause{25};
// Connections read at the same time; more wait in the listen queue.
constexpr std::size_t kMaxPendingNotices = 32;

using Clock = std::chrono::steady_clock;

std::string errno_text(std::string_view what) {
  return fmt::format("{}: {}", what, std::strerror(errno));
}

// Setting the descriptor to -1 makes a second call harmless; without it, the number could by then
// belong to another file.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::expected<sockaddr_un, std::string> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // The terminating null must fit as well: with Linux's 108-byte sun_path, the longest path is 107
  // bytes.
  if (text.size() >= sizeof(address.sun_path)) {
    return std::unexpected(fmt::format("the socket path {} is too long", text));
  }
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// One hour in milliseconds. When it runs out with nothing pending, serve simply polls again.
constexpr int kIdleWaitMs = 3'600'000;

int remaining_ms(Clock::time_point deadline) {
  auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // Never negative, because poll takes a negative timeout as a wait without end.
  return left > 0 ? static_cast<int>(left) : 0;
}

// The kernel recorded these credentials, so the peer cannot choose them. No value means that they
// could not be read, which both callers treat as a stranger.
std::optional<uid_t> peer_uid(int fd) {
  ucred credentials{};
  socklen_t size = sizeof(credentials);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return std::nullopt;
  return credentials.uid;
}

// Writes all of `data` before `deadline`.
bool write_all(int fd, std::string_view data, Clock::time_point deadline) {
  while (!data.empty()) {
    pollfd ready{fd, POLLOUT, 0};
    int polled = poll(&ready, 1, remaining_ms(deadline));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return false;
    // With MSG_NOSIGNAL, a peer that has hung up gives an error here; otherwise SIGPIPE could end
    // the process.
    ssize_t sent = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    // send may take only part of the data, and the rest goes out on the next turn.
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Waits until the peer closes its end, so that the sender knows its line was read.
void wait_for_close(int fd, Clock::time_point deadline) {
  char buffer[64];
  while (true) {
    pollfd ready{fd, POLLIN, 0};
    int polled = poll(&ready, 1, remaining_ms(deadline));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return;
    ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return;
  }
}

// kDropped: the instance hung up before it took the whole line (one that is ending, just before
// a restart hands the socket on): nothing of it was taken, so it may be sent again.
enum class Contact { kSent, kNotListening, kDropped, kFailed };

// Makes one attempt to deliver the line and leaves retrying to acquire. The error text is set for
// kFailed and kDropped, and left untouched for kNotListening and kSent.
Contact notify_running_instance(const std::filesystem::path& socket_path, const std::string& line,
                                std::chrono::milliseconds io_timeout, std::string& error) {
  auto address = socket_address(socket_path);
  if (!address) {
    error = address.error();
    return Contact::kFailed;
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    error = errno_text("socket");
    return Contact::kFailed;
  }
  struct Closer {
    int& fd;
    ~Closer() { close_fd(fd); }
  } closer{fd};
  if (connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0) {
    // No socket file yet, a file that nobody listens on, or a full listen queue: each of these can
    // pass, so the caller may try again.
    if (errno == ENOENT || errno == ECONNREFUSED || errno == EAGAIN) return Contact::kNotListening;
    error = errno_text("connect");
    return Contact::kFailed;
  }
  // Checked before a byte is sent, so that another user's process does not get this launch's
  // arguments.
  auto owner = peer_uid(fd);
  if (!owner || *owner != geteuid()) {
    error = "the single-instance socket belongs to another user";
    return Contact::kFailed;
  }
  // One deadline covers both the writing and the wait for the close.
  auto deadline = Clock::now() + io_timeout;
  if (!write_all(fd, line, deadline)) {
    error = "the running instance did not take the notice";
    return Contact::kDropped;
  }
  // Closes only the sending half: the instance sees the end of the input, while this side can
  // still notice when the instance closes.
  shutdown(fd, SHUT_WR);
  wait_for_close(fd, deadline);
  return Contact::kSent;
}

}  // namespace

std::string encode_notice(const SingleInstanceNotice& notice) {
  nlohmann::json value = {{"args", notice.args}, {"cwd", notice.cwd}};
  // JSON escapes line breaks inside strings, so the only raw newline is the one that ends the
  // notice. Arguments on Linux may hold bytes that are not UTF-8; the replace handler swaps those
  // for a substitute character where dump would otherwise throw.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// Takes a notice whole or not at all: one argument that is not a string rejects it. Other keys in
// the object are ignored.
std::optional<SingleInstanceNotice> decode_notice(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  auto value = base::parse_json_strict(line);
  if (!value || !value->is_object()) return std::nullopt;
  auto args = value->find("args");
  auto cwd = value->find("cwd");
  if (args == value->end() || !args->is_array() || cwd == value->end() || !cwd->is_string()) {
    return std::nullopt;
  }
  SingleInstanceNotice notice;
  for (const auto& arg : *args) {
    if (!arg.is_string()) return std::nullopt;
    notice.args.push_back(arg.get<std::string>());
  }
  notice.cwd = cwd->get<std::string>();
  return notice;
}

// Reads the pair of descriptor numbers that hand_over wrote. 7,9 means lock 7 and listener 9, and
// 7,-1 means a lock without a listener; 7 alone or 7,9x is refused. The variable is removed even
// when it does not read, so that programs started later do not inherit it. The numbers are only
// claims until adopt has checked them.
std::optional<InheritedInstance> take_inherited_instance() {
  const char* value = std::getenv(kHandoverVariable);
  if (value == nullptr) return std::nullopt;
  std::string_view text = value;
  InheritedInstance inherited;
  auto comma = text.find(',');
  bool read = false;
  if (comma != std::string_view::npos) {
    auto lock = std::from_chars(text.data(), text.data() + comma, inherited.lock_fd);
    auto listen =
        std::from_chars(text.data() + comma + 1, text.data() + text.size(), inherited.listen_fd);
    read = lock.ec == std::errc() && lock.ptr == text.data() + comma && listen.ec == std::errc() &&
           listen.ptr == text.data() + text.size();
  }
  ::unsetenv(kHandoverVariable);
  if (!read || inherited.lock_fd < 0) return std::nullopt;
  return inherited;
}

UnixSocketSingleInstance::UnixSocketSingleInstance() : UnixSocketSingleInstance(Options{}) {}
UnixSocketSingleInstance::UnixSocketSingleInstance(Options options)
    : options_(std::move(options)) {}
// May wait for the listener thread, which uses this object, for as long as stop_serving allows.
UnixSocketSingleInstance::~UnixSocketSingleInstance() { release(); }

std::optional<std::filesystem::path> UnixSocketSingleInstance::socket_path() const {
  std::lock_guard lock(mutex_);
  return socket_path_;
}

// Holds mutex_ for the whole call, including the retries, so release and hand_over on another
// thread wait for it. An object that already holds the lock answers kPrimary at once and drops the
// new callback.
std::expected<SingleInstance::Role, std::string> UnixSocketSingleInstance::acquire(
    std::string_view identifier, std::span<const std::string> args, std::string_view cwd,
    Notice on_notice) {
  std::lock_guard lock(mutex_);
  if (lock_fd_ >= 0) return Role::kPrimary;

  std::filesystem::path folder;
  if (options_.folder) {
    folder = *options_.folder;
    if (auto made = ensure_private_folder(folder); !made) return std::unexpected(made.error());
  } else {
    auto found = private_runtime_folder(identifier);
    if (!found) return std::unexpected(found.error());
    folder = *found;
  }
  folder_ = folder;
  socket_path_ = folder / "instance.sock";
  // Tests the path length before the lock is taken, so a folder that is too deep fails for every
  // launch alike, first or later.
  if (auto address = socket_address(*socket_path_); !address)
    return std::unexpected(address.error());
  std::filesystem::path lock_path = folder / "instance.lock";

  const std::string line =
      encode_notice({std::vector<std::string>(args.begin(), args.end()), std::string(cwd)});
  // Returned as a role and not as an error, so the caller can tell a running instance it cannot
  // reach from a setup that failed.
  auto unreachable = [](std::string_view why) {
    log::error(kTarget, "Another instance is running, but this launch cannot reach it: {}", why);
    return Role::kUnreachable;
  };
  // Holding the lock, this process is the instance: what only the instance may do runs before
  // any notice is taken, then it listens (a launch meanwhile keeps trying to reach it).
  auto become_primary = [&]() -> std::expected<Role, std::string> {
    if (options_.while_held) options_.while_held();
    std::expected<void, std::string> listening;
    // After a handover the listener is already there. Binding a new one would unlink its socket
    // file and lose the launches waiting in its queue.
    if (listen_fd_ < 0) listening = bind_listener();
    if (listening) listening = start_serving(std::move(on_notice));
    if (!listening) {
      // A process that cannot listen must not keep the lock, or later launches would try to reach
      // it in vain. With lock_fd_ at -1, acquire can also be called again.
      close_fd(listen_fd_);
      close_fd(lock_fd_);
      return std::unexpected(listening.error());
    }
    return Role::kPrimary;
  };
  // Takes the descriptors out of the options, so that a later acquire cannot use numbers that may
  // belong to other files by then.
  if (auto inherited = std::exchange(options_.inherited, std::nullopt)) {
    if (adopt(*inherited, lock_path)) return become_primary();
  }

  auto deadline = Clock::now() + options_.connect_wait;
  // Each turn tries the lock before the socket, so when the old instance ends during the wait,
  // this launch takes its place.
  while (true) {
    // The lock file is left in place by release on purpose: if it were deleted, two processes
    // could each lock a different file of the same name. O_CLOEXEC keeps started programs from
    // holding the lock by accident.
    int fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
      return std::unexpected(errno_text(fmt::format("cannot open {}", lock_path.string())));
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      lock_fd_ = fd;
      return become_primary();
    }
    // close may change errno, and errno_text reads it, so the flock error is saved here and put
    // back below.
    int lock_errno = errno;
    ::close(fd);
    if (lock_errno != EWOULDBLOCK) {
      errno = lock_errno;
      return std::unexpected(errno_text("flock"));
    }
    // Another process holds the lock: it runs, or is still starting and not listening yet.
    if (line.size() > kMaxNoticeBytes) {
      return unreachable(fmt::format("the arguments ({} bytes) exceed the notice limit of {} bytes",
                                     line.size(), kMaxNoticeBytes));
    }
    std::string error;
    switch (notify_running_instance(*socket_path_, line, options_.io_timeout, error)) {
      case Contact::kSent:
        return Role::kSecondary;
      case Contact::kFailed:
        return unreachable(error);
      case Contact::kDropped:
        // Past the deadline this returns the more exact error; before it, the launch pauses and
        // tries again like kNotListening.
        if (Clock::now() >= deadline) return unreachable(error);
        break;
      case Contact::kNotListening:
        break;
    }
    // Checked after an attempt, so even a wait of zero tries once. A wait of one second allows
    // about 40 attempts, 25 ms apart.
    if (Clock::now() >= deadline) return unreachable("the running instance does not answer");
    std::this_thread::sleep_for(kRetryPause);
  }
}

// Checks each inherited descriptor against what is on disk, because a number from the environment
// may stand for some unrelated file. The lock is required; the listener is optional. acquire must
// have set socket_path_ before this call.
bool UnixSocketSingleInstance::adopt(InheritedInstance inherited,
                                     const std::filesystem::path& lock_path) {
  // Only descriptors that are what the handover says are taken (or closed); anything else under
  // those numbers is left alone.
  struct stat held {};
  struct stat named {};
  // Device and inode together identify a file, so this holds only if the descriptor is open on the
  // very file that other launches will lock.
  bool is_lock = fstat(inherited.lock_fd, &held) == 0 && S_ISREG(held.st_mode) &&
                 lstat(lock_path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
                 held.st_ino == named.st_ino;
  bool is_listener = false;
  if (struct stat socket_stat{}; inherited.listen_fd >= 0 &&
                                 fstat(inherited.listen_fd, &socket_stat) == 0 &&
                                 S_ISSOCK(socket_stat.st_mode)) {
    int accepting = 0;
    socklen_t size = sizeof(accepting);
    sockaddr_un bound{};
    socklen_t bound_size = sizeof(bound);
    // The socket must already be listening and be bound to exactly this path; a connected socket
    // or one for another folder is not taken.
    is_listener =
        getsockopt(inherited.listen_fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &size) == 0 &&
        accepting == 1 &&
        getsockname(inherited.listen_fd, reinterpret_cast<sockaddr*>(&bound), &bound_size) == 0 &&
        bound.sun_family == AF_UNIX && socket_path_->native() == bound.sun_path;
  }
  // The descriptors had to survive the start of this process. The flag is set again so that
  // programs launched from here do not inherit the lock or the socket.
  for (int fd : {is_lock ? inherited.lock_fd : -1, is_listener ? inherited.listen_fd : -1}) {
    if (fd >= 0) (void)fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  // An flock belongs to the open file, which an inherited descriptor shares, so locking again
  // succeeds if the handover kept the lock. It fails if another process has locked the file
  // through its own open.
  if (!is_lock || flock(inherited.lock_fd, LOCK_EX | LOCK_NB) != 0) {
    log::warn(kTarget, "The instance the restart handed over is not this one's; it is not taken");
    if (is_lock) ::close(inherited.lock_fd);
    if (is_listener) ::close(inherited.listen_fd);
    return false;
  }
  lock_fd_ = inherited.lock_fd;
  // With -1 here, become_primary binds a fresh listener under the inherited lock.
  listen_fd_ = is_listener ? inherited.listen_fd : -1;
  log::info(kTarget, "Took over the instance from the restart");
  return true;
}

// Call only while holding the lock, as it deletes the existing socket file. On failure listen_fd_
// may stay open, and become_primary closes it.
std::expected<void, std::string> UnixSocketSingleInstance::bind_listener() {
  auto address = socket_address(*socket_path_);
  if (!address) return std::unexpected(address.error());
  // We hold the lock, so a socket file left there belongs to a process that is gone.
  if (unlink(socket_path_->c_str()) != 0 && errno != ENOENT)
    return std::unexpected(errno_text("unlink"));
  listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listen_fd_ < 0) return std::unexpected(errno_text("socket"));
  if (bind(listen_fd_, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0) {
    return std::unexpected(errno_text("bind"));
  }
  // Set before listen, since connections are refused until then and none can slip in under a wider
  // mode.
  if (chmod(socket_path_->c_str(), 0600) != 0) return std::unexpected(errno_text("chmod"));
  // When the queue of 16 is full, a launch gets EAGAIN from connect and tries again as if nobody
  // were listening.
  if (listen(listen_fd_, 16) != 0) return std::unexpected(errno_text("listen"));
  return {};
}

std::expected<void, std::string> UnixSocketSingleInstance::start_serving(Notice on_notice) {
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) return std::unexpected(errno_text("eventfd"));
  // The thread works on copies of the numbers, because stop_serving may set the members to -1
  // while it still runs.
  int listen_fd = listen_fd_;
  int wake_fd = wake_fd_;
  auto thread = base::spawn_named("single-instance",
                                  [this, listen_fd, wake_fd, on_notice = std::move(on_notice)] {
                                    serve(listen_fd, wake_fd, on_notice);
                                  });
  if (!thread) {
    // Only the eventfd is closed here; the listener is left to become_primary.
    close_fd(wake_fd_);
    return std::unexpected(thread.error());
  }
  listener_ = std::move(*thread);
  return {};
}

// Runs on the listener thread until wake_fd becomes readable or poll fails. Each turn polls the
// listener, the wake descriptor and the open connections, then reads the connections, and accepts
// new ones last. A connection carries one notice: it is finished at its first newline, and
// whatever follows is ignored. The callback runs on this same thread, so a slow one delays the
// other launches.
void UnixSocketSingleInstance::serve(int listen_fd, int wake_fd, Notice on_notice) {
  // Every connection is read at once under its own deadline, so that one that stays silent
  // holds up no other.
  struct Pending {
    int fd;
    Clock::time_point deadline;
    std::string line;
  };
  std::vector<Pending> pending;
  auto finish = [&](std::size_t index, std::optional<std::string_view> line) {
    ::close(pending[index].fd);
    pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(index));
    if (!line) {
      log::warn(kTarget, "A second instance sent no complete notice");
      return;
    }
    auto notice = decode_notice(*line);
    if (!notice) {
      log::warn(kTarget, "A second instance sent a notice that does not read");
      return;
    }
    if (!on_notice) return;
    // An exception that left the thread would end the whole program, so it is logged and the
    // listener goes on.
    try {
      on_notice(std::move(notice->args), std::move(notice->cwd));
    } catch (...) {
      log::error(kTarget, "The second-instance callback failed: {}",
                 base::describe_exception(std::current_exception()));
    }
  };
  std::vector<pollfd> polled_fds;
  while (true) {
    // A full table leaves new connections in the listen queue until one is done.
    short accepting = pending.size() < kMaxPendingNotices ? POLLIN : 0;
    // Slot 0 is the listener and slot 1 the wake descriptor, so pending[0] sits in slot 2 and
    // pending[3] in slot 5.
    polled_fds.assign({{listen_fd, accepting, 0}, {wake_fd, POLLIN, 0}});
    // Only a connection's deadline is timed: otherwise a connection or the release wakes it.
    int wait_ms = kIdleWaitMs;
    for (const auto& connection : pending) {
      polled_fds.push_back({connection.fd, POLLIN, 0});
      wait_ms = std::min(wait_ms, remaining_ms(connection.deadline));
    }
    int polled = poll(polled_fds.data(), polled_fds.size(), wait_ms);
    // After EINTR or a timeout, polled is not above zero, so the code below ignores revents and
    // only checks the deadlines.
    if (polled < 0 && errno != EINTR) {
      log::error(kTarget, "{}", errno_text("The single-instance listener stopped: poll"));
      break;
    }
    if (polled > 0 && polled_fds[1].revents != 0) {
      // A line that has already arrived is still taken; connections not yet accepted stay in
      // the queue (for the new process of a restart).
      for (std::size_t i = pending.size(); i-- > 0;) {
        char buffer[4096];
        ssize_t got = 0;
        // The sockets do not block, so this reads what has arrived and stops, without waiting for
        // more.
        while (pending[i].line.size() <= kMaxNoticeBytes &&
               (got = recv(pending[i].fd, buffer, sizeof(buffer), 0)) > 0) {
          pending[i].line.append(buffer, static_cast<std::size_t>(got));
        }
        if (auto newline = pending[i].line.find('\n'); newline != std::string::npos) {
          std::string line = pending[i].line.substr(0, newline);
          finish(i, line);
        }
      }
      break;
    }
    // Connections first (their indices follow the two fixed entries), from the back so that
    // finishing one keeps the others' indices.
    for (std::size_t i = pending.size(); i-- > 0;) {
      const pollfd& entry = polled_fds[i + 2];
      if (polled > 0 && entry.revents != 0) {
        char buffer[4096];
        ssize_t got = recv(pending[i].fd, buffer, sizeof(buffer), 0);
        // Readiness is only a hint; the connection stays and is polled again.
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) {
          finish(i, got == 0 ? std::optional<std::string_view>(pending[i].line) : std::nullopt);
          continue;
        }
        pending[i].line.append(buffer, static_cast<std::size_t>(got));
        if (auto newline = pending[i].line.find('\n'); newline != std::string::npos) {
          std::string line = pending[i].line.substr(0, newline);
          finish(i, line);
        } else if (pending[i].line.size() > kMaxNoticeBytes) {
          // Checked only when no newline was found, so a line may pass the limit by part of one
          // 4096-byte read and still be taken if it ends there.
          finish(i, std::nullopt);
        }
      } else if (Clock::now() >= pending[i].deadline) {
        finish(i, std::nullopt);
      }
    }
    if (polled > 0 && (polled_fds[0].revents & POLLIN)) {
      // Accepting comes after the reading, because new entries in pending have no slot in this
      // turn's polled_fds.
      while (pending.size() < kMaxPendingNotices) {
        int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) break;
        auto uid = peer_uid(fd);
        if (!uid || *uid != geteuid()) {
          log::warn(kTarget, "Refused a second-instance notice from user {}",
                    uid ? std::to_string(*uid) : std::string("unknown"));
          ::close(fd);
          continue;
        }
        // The deadline counts from the accept, and bytes that arrive later do not extend it.
        pending.push_back({fd, Clock::now() + options_.io_timeout, {}});
      }
    }
  }
  for (auto& connection : pending) ::close(connection.fd);
}

// Wakes the thread through the eventfd and waits up to three seconds for it. If it does not stop,
// listen_fd_ becomes -1, and then release leaves the socket file alone and hand_over passes on the
// lock only. Callers hold mutex_.
void UnixSocketSingleInstance::stop_serving() {
  if (wake_fd_ >= 0) {
    std::uint64_t one = 1;
    (void)!write(wake_fd_, &one, sizeof(one));
  }
  if (listener_.joinable()) {
    if (auto joined = listener_.join_for(std::chrono::milliseconds(3000)); !joined) {
      log::error(kTarget, "The single-instance listener did not stop: {}",
                 base::join_error_text(joined.error()));
      // It keeps running on its descriptors: leave them open rather than pull them away.
      listen_fd_ = -1;
      wake_fd_ = -1;
    }
  }
  // Closed only after the join, since the thread polls this descriptor until it ends.
  close_fd(wake_fd_);
}

// The order matters: the socket file is removed while the lock is still held. With the lock gone
// first, a new instance could bind its own socket, and the unlink here would delete that one. A
// second call finds the descriptors at -1 and does nothing.
void UnixSocketSingleInstance::release() {
  std::lock_guard lock(mutex_);
  stop_serving();
  // A socket handed over is the new process's now.
  if (!handed_over_ && listen_fd_ >= 0 && socket_path_ && unlink(socket_path_->c_str()) != 0 &&
      errno != ENOENT)
    log::warn(kTarget, "{}", errno_text(fmt::format("cannot remove {}", socket_path_->string())));
  close_fd(listen_fd_);
  // After a handover this closes only this process's copy; the lock stays held as long as the new
  // process has its own.
  close_fd(lock_fd_);
  handed_over_ = false;
}

// Gives an empty result when there is no lock to pass on or when it was already handed over. The
// descriptors stay open here until release.
ProcessHandover UnixSocketSingleInstance::hand_over() {
  std::lock_guard lock(mutex_);
  if (lock_fd_ < 0 || handed_over_) return {};
  // Launches from now on wait in the socket's queue, for the new process to take them.
  stop_serving();
  // Makes release keep the socket file, which the new process goes on using.
  handed_over_ = true;
  ProcessHandover handover;
  handover.descriptors.push_back(lock_fd_);
  if (listen_fd_ >= 0) handover.descriptors.push_back(listen_fd_);
  // Written in the form that take_inherited_instance reads, such as 7,9. The new process must
  // receive the descriptors under these same numbers.
  handover.environment.push_back(fmt::format("{}={},{}", kHandoverVariable, lock_fd_, listen_fd_));
  return handover;
}

}  // namespace murmurscope::shell::linux
