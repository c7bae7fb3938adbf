// Bounded multi-producer, single-consumer queue between threads.
// Senders may be copied and used from any thread; the receiver is owned by one thread.
// Dropping every sender closes the channel: the receiver drains what is queued, then sees Closed.
// Dropping the receiver (or calling close) fails every blocked and later send with Closed.
// A failed send never moves from its argument, so the caller keeps the value.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <utility>

namespace murmurscope::base {

enum class ChannelError {
  Full,     // try_send: no room right now
  Empty,    // try_recv: nothing queued right now
  Timeout,  // a timed wait ran out
  Closed,   // the other side is gone (or close() was called)
};

constexpr const char* channel_error_text(ChannelError error) {
  switch (error) {
    case ChannelError::Full:
      return "channel is full";
    case ChannelError::Empty:
      return "channel is empty";
    case ChannelError::Timeout:
      return "timed out waiting on channel";
    case ChannelError::Closed:
      return "channel is closed";
  }
  return "channel error";
}

namespace detail {

template <typename T>
struct ChannelState {
  explicit ChannelState(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}
  std::mutex mutex;
  std::condition_variable not_full;
  std::condition_variable not_empty;
  std::deque<T> queue;
  std::size_t capacity;
  std::size_t wake_at = 1;  // values queued at which a send wakes the receiver
  std::size_t senders = 0;
  bool receiver_alive = true;
  bool closed = false;

  bool sending_closed() const { return closed || !receiver_alive; }
  bool receiving_closed() const { return closed || senders == 0; }
  void close_all() {
    closed = true;
    not_full.notify_all();
    not_empty.notify_all();
  }
};

}  // namespace detail

template <typename T>
class Receiver;

template <typename T>
class Sender {
 public:
  Sender() = default;
  Sender(const Sender& other) : state_(other.state_) { attach(); }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { detach(); }

  // Blocks while the channel is full.
  std::expected<void, ChannelError> send(T&& value) {
    if (!state_) return std::unexpected(ChannelError::Closed);
    std::unique_lock lock(state_->mutex);
    state_->not_full.wait(
        lock, [&] { return state_->sending_closed() || state_->queue.size() < state_->capacity; });
    return push_locked(lock, std::move(value));
  }
  std::expected<void, ChannelError> send(const T& value) { return send(T(value)); }

  std::expected<void, ChannelError> try_send(T&& value) {
    if (!state_) return std::unexpected(ChannelError::Closed);
    std::unique_lock lock(state_->mutex);
    if (state_->sending_closed()) return std::unexpected(ChannelError::Closed);
    if (state_->queue.size() >= state_->capacity) return std::unexpected(ChannelError::Full);
    return push_locked(lock, std::move(value));
  }
  std::expected<void, ChannelError> try_send(const T& value) { return try_send(T(value)); }

  template <typename Rep, typename Period>
  std::expected<void, ChannelError> send_for(T&& value,
                                             std::chrono::duration<Rep, Period> timeout) {
    if (!state_) return std::unexpected(ChannelError::Closed);
    std::unique_lock lock(state_->mutex);
    bool ready = state_->not_full.wait_for(lock, timeout, [&] {
      return state_->sending_closed() || state_->queue.size() < state_->capacity;
    });
    if (!ready) return std::unexpected(ChannelError::Timeout);
    return push_locked(lock, std::move(value));
  }

  // Closes the channel for both sides.
  void close() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->close_all();
  }
  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->sending_closed();
  }
  std::size_t len() const {
    if (!state_) return 0;
    std::lock_guard lock(state_->mutex);
    return state_->queue.size();
  }
  explicit operator bool() const { return state_ != nullptr; }

 private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t);
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {
    attach();
  }
  void attach() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  void detach() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      if (--state_->senders == 0) state_->not_empty.notify_all();
    }
    // Released after the lock: the last owner frees the state, mutex included.
    state_.reset();
  }
  std::expected<void, ChannelError> push_locked(std::unique_lock<std::mutex>& lock, T&& value) {
    if (state_->sending_closed()) return std::unexpected(ChannelError::Closed);
    state_->queue.push_back(std::move(value));
    const bool wake = state_->queue.size() >= state_->wake_at;
    lock.unlock();
    if (wake) state_->not_empty.notify_one();
    return {};
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&& other) noexcept : state_(std::move(other.state_)) {}
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      drop();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Receiver() { drop(); }

  // Blocks until a value arrives or the channel is closed and drained.
  std::expected<T, ChannelError> recv() {
    if (!state_) return std::unexpected(ChannelError::Closed);
    std::unique_lock lock(state_->mutex);
    state_->not_empty.wait(lock,
                           [&] { return !state_->queue.empty() || state_->receiving_closed(); });
    return pop_locked(lock);
  }

  std::expected<T, ChannelError> try_recv() {
    if (!state_) return std::unexpected(ChannelError::Closed);
    std::unique_lock lock(state_->mutex);
    if (state_->queue.empty()) {
      return std::unexpected(state_->receiving_closed() ? ChannelError::Closed
                                                        : ChannelError::Empty);
    }
    return pop_locked(lock);
  }

  template <typename Rep, typename Period>
  std::expected<T, ChannelError> recv_for(std::chrono::duration<Rep, Period> timeout) {
    if (!state_) return std::unexpected(ChannelError::Closed);
    std::unique_lock lock(state_->mutex);
    bool ready = state_->not_empty.wait_for(
        lock, timeout, [&] { return !state_->queue.empty() || state_->receiving_closed(); });
    if (!ready) return std::unexpected(ChannelError::Timeout);
    return pop_locked(lock);
  }

  // Waits until `count` values (at most the capacity) are queued, the channel is closed or
  // `timeout` passes, and takes none: the number queued. Senders wake the receiver only at that
  // count, so one that takes values in batches sleeps through the sends before it.
  template <typename Rep, typename Period>
  std::size_t wait_for_count(std::size_t count, std::chrono::duration<Rep, Period> timeout) {
    if (!state_) return 0;
    std::unique_lock lock(state_->mutex);
    state_->wake_at = std::clamp<std::size_t>(count, 1, state_->capacity);
    state_->not_empty.wait_for(lock, timeout, [&] {
      return state_->queue.size() >= state_->wake_at || state_->receiving_closed();
    });
    state_->wake_at = 1;
    return state_->queue.size();
  }

  void close() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->close_all();
  }
  std::size_t len() const {
    if (!state_) return 0;
    std::lock_guard lock(state_->mutex);
    return state_->queue.size();
  }
  explicit operator bool() const { return state_ != nullptr; }

 private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t);
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  void drop() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      state_->not_full.notify_all();
    }
    state_.reset();
  }
  std::expected<T, ChannelError> pop_locked(std::unique_lock<std::mutex>& lock) {
    if (state_->queue.empty()) return std::unexpected(ChannelError::Closed);
    T value = std::move(state_->queue.front());
    state_->queue.pop_front();
    lock.unlock();
    state_->not_full.notify_one();
    return value;
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

// A channel holding at most `capacity` values (at least one).
template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>(capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace murmurscope::base
