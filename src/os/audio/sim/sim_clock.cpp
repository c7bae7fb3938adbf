/*
 * Holds simulated time in now_ and moves it in steps; after each step the hooks run, then waiting
 * threads are woken to compare their deadlines. mutex_ guards the data and is not held around
 * hooks and readiness checks, while advance_mutex_ keeps advances from different threads apart.
 */
#include "os/audio/sim/sim_clock.h"

#include <algorithm>
#include <iterator>

namespace murmurscope::os::audio {
namespace {
constexpr auto kPoll = std::chrono::milliseconds(1);
}

SimClock::SimClock(Mode mode)
    : mode_(mode), epoch_(TimePoint{} + std::chrono::hours(1)), now_(epoch_) {
  if (mode_ == Mode::RealTime) {
    ticker_ = std::thread([this] {
      auto next = std::chrono::steady_clock::now();
      for (;;) {
        // Counting from the last target, not from the present, keeps late wake-ups from adding up.
        next += kTick;
        {
          std::unique_lock lock(mutex_);
          if (changed_.wait_until(lock, next, [this] { return stopping_; })) return;
        }
        advance(kTick);
      }
    });
  }
}

SimClock::~SimClock() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (ticker_.joinable()) ticker_.join();
}

AudioClock::TimePoint SimClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

void SimClock::sleep_for(Duration duration) {
  TimePoint deadline;
  {
    std::lock_guard lock(mutex_);
    sleeps_.push_back(duration);
    deadline = now_ + duration;
  }
  wait_until(deadline, [] { return false; });
}

bool SimClock::wait_until(TimePoint deadline, const std::function<bool()>& ready) {
  if (ready()) return true;
  if (mode_ == Mode::AutoAdvance) {
    auto current = now();
    if (deadline > current) advance(deadline - current);
    return ready();
  }
  std::unique_lock lock(mutex_);
  if (now_ >= deadline) {
    lock.unlock();
    return ready();
  }
  // The iterator later removes just this thread's entry, as others may share the deadline. The
  // notify lets wait_for_sleepers() count it.
  auto registered = deadlines_.insert(deadline);
  changed_.notify_all();
  for (;;) {
    // Readiness is polled without the lock: it may take locks of its own.
    lock.unlock();
    bool is_ready = ready();
    lock.lock();
    if (is_ready || now_ >= deadline) break;
    changed_.wait_for(lock, kPoll);
  }
  deadlines_.erase(registered);
  ++completed_waits_;
  changed_.notify_all();
  lock.unlock();
  return ready();
}

bool SimClock::wait_for_ring(base::Doorbell& doorbell, Duration timeout) {
  return wait_for_ring_until(doorbell, now() + timeout);
}

bool SimClock::wait_for_ring_until(base::Doorbell& doorbell, TimePoint deadline) {
  bool rang = false;
  // wait_until() calls this again after a true answer; the latch keeps a ring already taken from
  // being lost.
  wait_until(deadline, [&] { return rang = rang || doorbell.take(); });
  return rang;
}

void SimClock::advance(Duration duration) {
  // Held while hooks run, so a hook must not advance the clock itself. 25 ms become steps of 10,
  // 10 and 5; zero or less does nothing.
  std::lock_guard serial(advance_mutex_);
  while (duration > Duration::zero()) {
    auto part = std::min(duration, kTick);
    step(part);
    duration -= part;
  }
}

void SimClock::step(Duration duration) {
  TimePoint current;
  std::vector<std::function<void(TimePoint)>> hooks;
  {
    std::lock_guard lock(mutex_);
    now_ += duration;
    current = now_;
    // Copied so hooks run without mutex_; one added by a hook first runs at the next step.
    hooks = hooks_;
  }
  for (auto& hook : hooks) hook(current);
  changed_.notify_all();
}

std::size_t SimClock::sleepers_locked() const {
  // A deadline equal to now_ is due and not counted, even if its thread has not woken yet.
  return static_cast<std::size_t>(std::distance(deadlines_.upper_bound(now_), deadlines_.end()));
}

std::size_t SimClock::sleepers() const {
  std::lock_guard lock(mutex_);
  return sleepers_locked();
}

bool SimClock::wait_for_sleepers(std::size_t count, std::chrono::milliseconds real_timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, real_timeout, [&] { return sleepers_locked() >= count; });
}

std::size_t SimClock::completed_waits() const {
  std::lock_guard lock(mutex_);
  return completed_waits_;
}

std::vector<AudioClock::Duration> SimClock::sleeps() const {
  std::lock_guard lock(mutex_);
  return sleeps_;
}

void SimClock::add_tick_hook(std::function<void(TimePoint)> hook) {
  std::lock_guard lock(mutex_);
  hooks_.push_back(std::move(hook));
}

void SimClock::notify() { changed_.notify_all(); }

}  // namespace murmurscope::os::audio
