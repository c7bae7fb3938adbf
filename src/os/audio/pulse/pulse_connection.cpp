/*
 * Keeps a libpulse context running on its own mainloop thread and lets other threads use it
 * through bounded calls. connect() builds the context, starts the thread, waits for the context to
 * settle and then subscribes to change events. Those events arrive on the mainloop thread, where
 * they raise the capture count and wake listeners and watchers. run() issues an operation under
 * the mainloop lock but waits outside it, and ConnectionSource replaces a connection that is no
 * longer ready.
 */
#include "os/audio/pulse/pulse_connection.h"

namespace murmurscope::os::audio::pulse {

std::expected<std::shared_ptr<PulseConnection>, std::string> PulseConnection::connect(
    const std::string& server) {
  std::shared_ptr<PulseConnection> connection(new PulseConnection());
  connection->mainloop_ = pa_threaded_mainloop_new();
  if (!connection->mainloop_)
    return std::unexpected(std::string("cannot create the PulseAudio mainloop"));
  pa_threaded_mainloop_set_name(connection->mainloop_, "pulse-mainloop");
  {
    // This scope must end before the wait below, because the mainloop thread needs the lock to
    // make progress. On an early return the lock is also released before the connection is
    // destroyed.
    Lock lock(*connection);
    connection->context_ =
        pa_context_new(pa_threaded_mainloop_get_api(connection->mainloop_), "Murmurscope");
    if (!connection->context_)
      return std::unexpected(std::string("cannot create the PulseAudio context"));
    // Both callbacks are set before connecting, so no state change can be missed.
    pa_context_set_state_callback(connection->context_, &PulseConnection::on_context_state,
                                  connection.get());
    pa_context_set_subscribe_callback(connection->context_, &PulseConnection::on_subscription,
                                      connection.get());
    if (pa_context_connect(connection->context_, server.empty() ? nullptr : server.c_str(),
                           PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      return std::unexpected(connection->last_error_locked());
    }
  }
  if (pa_threaded_mainloop_start(connection->mainloop_) < 0) {
    return std::unexpected(std::string("cannot start the PulseAudio mainloop"));
  }
  // connected_ finishes on failure as well as on success, so a refused connection returns without
  // using up the time-out. The ready() check afterwards tells the two apart.
  if (!connection->connected_.wait(kConnectTimeout)) {
    return std::unexpected(std::string("timed out connecting to the PulseAudio server"));
  }
  if (!connection->ready()) {
    Lock lock(*connection);
    return std::unexpected(connection->last_error_locked());
  }
  // Bounded like every operation: a server that does not confirm leaves capture readers asking
  // it every time, as without the events.
  Completion subscribed;
  auto done = connection->run(subscribed, [&]() -> pa_operation* {
    return pa_context_subscribe(
        connection->context_,
        static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SERVER |
                                            PA_SUBSCRIPTION_MASK_SOURCE |
                                            PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT),
        [](pa_context*, int success, void* data) {
          static_cast<Completion*>(data)->finish(success != 0);
        },
        &subscribed);
  });
  // Set only after the server confirmed. Until then capture_generation() gives nothing, so an
  // unchanged count is not mistaken for an unchanged server.
  if (done && !subscribed.failed) connection->capture_events_subscribed_.store(true);
  return connection;
}

// The callbacks are cleared first because disconnecting changes the context's state and would
// otherwise call back into an object being destroyed. The lock is released before the stop, which
// joins the mainloop thread; that thread may need the lock to finish, so the last reference must
// not be dropped on it.
PulseConnection::~PulseConnection() {
  if (mainloop_) {
    {
      Lock lock(*this);
      if (context_) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
      }
    }
    pa_threaded_mainloop_stop(mainloop_);
    pa_threaded_mainloop_free(mainloop_);
  }
}

bool PulseConnection::ready() {
  Lock lock(*this);
  return context_ && pa_context_get_state(context_) == PA_CONTEXT_READY;
}

std::string PulseConnection::last_error_locked() {
  return context_ ? pa_strerror(pa_context_errno(context_)) : "no PulseAudio context";
}

void PulseConnection::on_context_state(pa_context* context, void* self) {
  auto* connection = static_cast<PulseConnection*>(self);
  switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY:
      // Set once and kept, so a later failure counts as a loss. A failure before it is reported by
      // connect() alone.
      connection->was_ready_ = true;
      connection->connected_.finish();
      break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
      connection->connected_.finish();
      // Makes the current count differ from the one stored with a snapshot, so the next read asks
      // the server and sees the loss.
      connection->capture_events_.fetch_add(1);
      // The server went away: whoever listens makes its registrations again elsewhere.
      if (connection->was_ready_) {
        connection->poke_listeners();
        connection->ring_capture_watchers();
      }
      break;
    default:
      break;
  }
}

void PulseConnection::on_subscription(pa_context*, pa_subscription_event_type_t type, std::uint32_t,
                                      void* self) {
  auto* connection = static_cast<PulseConnection*>(self);
  // The type also carries whether the object is new, changed or removed; the mask leaves only the
  // kind of object.
  switch (type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) {
    case PA_SUBSCRIPTION_EVENT_SERVER:
      connection->poke_listeners();
      break;
    case PA_SUBSCRIPTION_EVENT_SOURCE:
    case PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT:
      // Counted before ringing, so a watcher that wakes at once and reads a snapshot already sees
      // the new count.
      connection->capture_events_.fetch_add(1);
      connection->ring_capture_watchers();
      break;
    default:
      break;
  }
}

std::optional<std::uint64_t> PulseConnection::capture_generation() const {
  if (!capture_events_subscribed_.load()) return std::nullopt;
  return capture_events_.load();
}

// Collects strong references under the mutex and calls them after releasing it. A listener may
// therefore register another without deadlock, and cannot be destroyed during its call. Entries
// whose owner is gone are dropped on the way.
void PulseConnection::poke_listeners() {
  std::vector<std::shared_ptr<std::function<void()>>> targets;
  {
    std::lock_guard lock(listeners_mutex_);
    std::erase_if(listeners_, [&](const std::weak_ptr<std::function<void()>>& weak) {
      auto strong = weak.lock();
      if (!strong) return true;
      targets.push_back(std::move(strong));
      return false;
    });
  }
  // Listeners only flag their notifier thread; nothing here waits.
  for (auto& target : targets) (*target)();
}

// Unlike poke_listeners, this holds the mutex while it rings, so a ring must not lead back into
// add_capture_watcher on the same thread.
void PulseConnection::ring_capture_watchers() {
  std::lock_guard lock(listeners_mutex_);
  std::erase_if(capture_watchers_, [](const std::weak_ptr<base::Doorbell>& weak) {
    auto doorbell = weak.lock();
    if (doorbell) doorbell->ring();  // never blocks
    return !doorbell;
  });
}

// Only a weak reference is kept: the caller must hold the doorbell for as long as it wants rings,
// and letting go of it ends the registration.
void PulseConnection::add_capture_watcher(std::weak_ptr<base::Doorbell> doorbell) {
  std::lock_guard lock(listeners_mutex_);
  capture_watchers_.push_back(std::move(doorbell));
}

void PulseConnection::add_server_listener(std::weak_ptr<std::function<void()>> listener) {
  std::lock_guard lock(listeners_mutex_);
  listeners_.push_back(std::move(listener));
}

// The completion usually lives on the caller's stack, so no callback may touch it after this
// returns. An empty result means only that the callback finished; callers look at
// completion.failed themselves to learn whether the server refused.
std::expected<void, std::string> PulseConnection::run(Completion& completion,
                                                      const std::function<pa_operation*()>& issue,
                                                      std::chrono::milliseconds timeout) {
  pa_operation* op = nullptr;
  {
    Lock lock(*this);
    if (!context_ || pa_context_get_state(context_) != PA_CONTEXT_READY) {
      return std::unexpected(std::string("not connected to the PulseAudio server"));
    }
    op = issue();
    if (!op) return std::unexpected(last_error_locked());
  }
  // Waiting with the mainloop lock held would keep the callback from running, and every operation
  // would time out.
  bool finished = completion.wait(timeout);
  Lock lock(*this);
  if (!finished) {
    // Under the lock the callback is not running, and after the cancel it never will.
    pa_operation_cancel(op);
    pa_operation_unref(op);
    // The callback may have finished between the time-out and taking the lock. Its answer is then
    // complete and counts as success.
    std::lock_guard state(completion.mutex);
    if (!completion.done)
      return std::unexpected(std::string("the PulseAudio server did not answer in time"));
    return {};
  }
  pa_operation_unref(op);
  return {};
}

// The mutex is held while connecting, so callers arriving together wait for one attempt and share
// its connection. A failed attempt leaves current_ as it was, and the next call tries again.
std::expected<std::shared_ptr<PulseConnection>, std::string> ConnectionSource::connection() {
  std::lock_guard lock(mutex_);
  if (current_ && current_->ready()) return current_;
  auto fresh = PulseConnection::connect(server_);
  if (!fresh) return std::unexpected(fresh.error());
  current_ = std::move(*fresh);
  return current_;
}

// If two callers hold stale X and the first replaces it with Y, the second finds that Y is not X
// and is ready, and takes Y instead of connecting again.
std::expected<std::shared_ptr<PulseConnection>, std::string> ConnectionSource::renew(
    const std::shared_ptr<PulseConnection>& stale) {
  std::lock_guard lock(mutex_);
  if (current_ && current_ != stale && current_->ready()) return current_;
  auto fresh = PulseConnection::connect(server_);
  if (!fresh) return std::unexpected(fresh.error());
  current_ = std::move(*fresh);
  return current_;
}

}  // namespace murmurscope::os::audio::pulse
