// One running instance per user, over a Unix socket in the user's private runtime folder.
//
// The first process takes an exclusive flock on "instance.lock" and listens on "instance.sock";
// the lock decides between processes that start at the same time and tells a stale socket (its
// owner died, the kernel dropped the lock) from a live one. A later process that cannot take the
// lock connects, checks that the listener runs as the same user, sends one JSON line
// {"args": [...], "cwd": "..."} and waits until the first one has read it. The first process
// accepts only peers of its own user (SO_PEERCRED), reads every connection at once under its own
// bound (a client that holds its connection open delays no other), and hands each notice to
// `on_notice` on its listener thread. A launch that finds a running instance it cannot hand its
// notice to (too long, no answer) is told so (kUnreachable) and never becomes a second one.
// A restart hands the lock and the listening socket to the new process (hand_over(), named in
// kHandoverVariable): launches meanwhile wait in the socket's queue for the new process, which
// takes them once it runs, and none finds the instance free.
//
// acquire() and release() may be called from any thread, but not from inside `on_notice`.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/named_thread.h"
#include "shell/core/app/single_instance.h"

namespace murmurscope::shell::linux {

struct SingleInstanceNotice {
  std::vector<std::string> args;
  std::string cwd;
};

// The notice line ("{\"args\":[…],\"cwd\":\"…\"}\n"); bytes that are not UTF-8 are replaced.
std::string encode_notice(const SingleInstanceNotice& notice);
// A notice from one line (with or without the newline); nothing for anything else.
std::optional<SingleInstanceNotice> decode_notice(std::string_view line);

inline constexpr const char* kHandoverVariable = "MURMURSCOPE_INSTANCE_HANDOVER";

// The instance a restarting process handed to this one: its lock's and listening socket's
// descriptors.
struct InheritedInstance {
  int lock_fd = -1;
  int listen_fd = -1;
};

// The handover in this process's environment, which it removes from there (launched programs do
// not see it). Call at the start, before other threads read the environment.
std::optional<InheritedInstance> take_inherited_instance();

class UnixSocketSingleInstance : public SingleInstance {
 public:
  struct Options {
    // How long a later process keeps trying to reach a first one that holds the lock but does
    // not listen yet (it is starting), and the bound on each read and write.
    std::chrono::milliseconds connect_wait{5000};
    std::chrono::milliseconds io_timeout{2000};
    // Overrides the private runtime folder (tests).
    std::optional<std::filesystem::path> folder;
    // Taken over by acquire() when it is this instance's (else closed).
    std::optional<InheritedInstance> inherited;
    // Runs in acquire() once this process holds the instance and before it takes any notice:
    // what only the one instance may do. It may replace the process image; the instance is
    // given up then (its descriptors close on exec).
    std::function<void()> while_held;
  };

  UnixSocketSingleInstance();
  explicit UnixSocketSingleInstance(Options options);
  ~UnixSocketSingleInstance() override;
  UnixSocketSingleInstance(const UnixSocketSingleInstance&) = delete;
  UnixSocketSingleInstance& operator=(const UnixSocketSingleInstance&) = delete;

  std::expected<Role, std::string> acquire(std::string_view identifier,
                                           std::span<const std::string> args, std::string_view cwd,
                                           Notice on_notice) override;
  void release() override;
  ProcessHandover hand_over() override;

  // Where the socket lives once acquire() has run; nothing before.
  std::optional<std::filesystem::path> socket_path() const;

 private:
  std::expected<void, std::string> bind_listener();
  std::expected<void, std::string> start_serving(Notice on_notice);
  bool adopt(InheritedInstance inherited, const std::filesystem::path& lock_path);
  void stop_serving();
  void serve(int listen_fd, int wake_fd, Notice on_notice);

  Options options_;
  mutable std::mutex mutex_;
  std::optional<std::filesystem::path> folder_;
  std::optional<std::filesystem::path> socket_path_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  int wake_fd_ = -1;
  bool handed_over_ = false;
  base::NamedThread listener_;
};

}  // namespace murmurscope::shell::linux
