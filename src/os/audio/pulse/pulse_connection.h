// One connection to the PulseAudio server: a threaded mainloop and its context. Every operation
// on it is bounded: the caller waits on a condition of its own with a time-out (the mainloop's
// own wait has none) and cancels the operation when time runs out.
//
// Threads: any thread except the mainloop's own may call. Callbacks run on the mainloop thread
// with the mainloop lock held; they only copy data and signal.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <pulse/pulseaudio.h>

#include "base/doorbell.h"

namespace murmurscope::os::audio::pulse {

inline constexpr auto kConnectTimeout = std::chrono::seconds(3);
inline constexpr auto kOperationTimeout = std::chrono::seconds(2);

// A completion flag for one operation, waited on outside the mainloop lock.
struct Completion {
  std::mutex mutex;
  std::condition_variable done_changed;
  bool done = false;
  bool failed = false;

  void finish(bool success = true) {
    std::lock_guard lock(mutex);
    done = true;
    failed = !success;
    done_changed.notify_all();
  }
  bool wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    return done_changed.wait_for(lock, timeout, [this] { return done; });
  }
};

class PulseConnection {
 public:
  // `server` empty: the default server of the environment. Never spawns a server.
  static std::expected<std::shared_ptr<PulseConnection>, std::string> connect(
      const std::string& server);
  ~PulseConnection();
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  // Holds the mainloop lock; pa_* calls on the context and its streams need it.
  class Lock {
   public:
    explicit Lock(PulseConnection& c) : mainloop_(c.mainloop_) {
      pa_threaded_mainloop_lock(mainloop_);
    }
    ~Lock() { pa_threaded_mainloop_unlock(mainloop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* mainloop_;
  };

  pa_context* context() { return context_; }
  bool ready();
  // The context's last error as text; call with the lock held.
  std::string last_error_locked();

  // Issues an operation (with the lock held) whose callback finishes `completion`, and waits
  // at most `timeout` for it; cancels it on time-out. Empty on success, else the error text.
  std::expected<void, std::string> run(Completion& completion,
                                       const std::function<pa_operation*()>& issue,
                                       std::chrono::milliseconds timeout = kOperationTimeout);

  // Server change events (the defaults) and the loss of the connection poke every listener, on
  // the mainloop thread.
  void add_server_listener(std::weak_ptr<std::function<void()>> listener);

  // Rung on the mainloop thread at each of the server's events on sources and source-outputs
  // and when the connection goes.
  void add_capture_watcher(std::weak_ptr<base::Doorbell> doorbell);

  // Counts the server's events on sources and source-outputs (and the loss of the connection):
  // two reads of those lists with the same count between them read the same. None when the
  // server would not send those events: then every read must ask the server.
  std::optional<std::uint64_t> capture_generation() const;

 private:
  PulseConnection() = default;
  static void on_context_state(pa_context* context, void* self);
  static void on_subscription(pa_context* context, pa_subscription_event_type_t type,
                              std::uint32_t index, void* self);
  void poke_listeners();
  void ring_capture_watchers();

  pa_threaded_mainloop* mainloop_ = nullptr;
  pa_context* context_ = nullptr;
  Completion connected_;
  bool was_ready_ = false;  // mainloop thread only
  std::atomic<std::uint64_t> capture_events_{0};
  std::atomic<bool> capture_events_subscribed_{false};
  std::mutex listeners_mutex_;
  std::vector<std::weak_ptr<std::function<void()>>> listeners_;
  std::vector<std::weak_ptr<base::Doorbell>> capture_watchers_;  // under listeners_mutex_
};

// The live connection to one server, made again when the server went away (a restarted server
// takes no old context back). Each attempt is bounded by kConnectTimeout; callers pace their own
// attempts. Thread-safe.
class ConnectionSource {
 public:
  explicit ConnectionSource(std::string server) : server_(std::move(server)) {}
  std::expected<std::shared_ptr<PulseConnection>, std::string> connection();
  // A new connection in place of `stale`, which answers but with a view of the server that is
  // out of date (PipeWire's pulse server can leave a client that came at its start without
  // the default sink for good). Another caller's renewal meanwhile is taken as it is.
  std::expected<std::shared_ptr<PulseConnection>, std::string> renew(
      const std::shared_ptr<PulseConnection>& stale);

 private:
  const std::string server_;
  std::mutex mutex_;
  std::shared_ptr<PulseConnection> current_;
};

}  // namespace murmurscope::os::audio::pulse
