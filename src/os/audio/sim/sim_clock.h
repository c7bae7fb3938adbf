// The sim backend's clock. Manual: time moves only when a test calls advance(), and sleeping or
// waiting threads block until it has moved far enough (tests see them with wait_for_sleepers).
// Auto-advance: for single-threaded tests, a sleep or a wait that is not ready moves time itself.
// Real time: a ticker thread advances it in 10 ms steps as real time passes.
// Every step of time runs the tick hooks (the sim's signal delivery) on the advancing thread.
// Thread-safe.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "os/audio/audio_clock.h"

namespace murmurscope::os::audio {

class SimClock final : public AudioClock {
 public:
  enum class Mode { Manual, AutoAdvance, RealTime };
  static constexpr Duration kTick = std::chrono::milliseconds(10);

  explicit SimClock(Mode mode = Mode::Manual);
  ~SimClock() override;
  SimClock(const SimClock&) = delete;
  SimClock& operator=(const SimClock&) = delete;

  TimePoint now() const override;
  void sleep_for(Duration duration) override;
  bool wait_until(TimePoint deadline, const std::function<bool()>& ready) override;
  // A wait_until on the ring: the sleeper shows in sleepers() and moves with the clock.
  bool wait_for_ring(base::Doorbell& doorbell, Duration timeout) override;
  bool wait_for_ring_until(base::Doorbell& doorbell, TimePoint deadline) override;

  // The clock's zero: signals are functions of the time since it.
  TimePoint epoch() const { return epoch_; }
  // Moves time forward in steps of at most kTick, running the hooks after each step.
  void advance(Duration duration);
  // Threads blocked in sleep_for or wait_until whose deadline lies ahead.
  std::size_t sleepers() const;
  // Waits (real time, bounded) until at least `count` threads sleep with a deadline ahead.
  bool wait_for_sleepers(std::size_t count,
                         std::chrono::milliseconds real_timeout = std::chrono::seconds(10)) const;
  // How many sleeps and waits have returned so far: a test sees that a blocked thread moved on.
  std::size_t completed_waits() const;
  // Every sleep_for duration asked for, in order.
  std::vector<Duration> sleeps() const;
  // `hook(now)` runs after every step of time, outside the clock's lock.
  void add_tick_hook(std::function<void(TimePoint)> hook);
  // Wakes waiters so they poll their readiness again (an event they wait for happened).
  void notify();

 private:
  void step(Duration duration);

  const Mode mode_;
  const TimePoint epoch_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  TimePoint now_;
  std::multiset<TimePoint> deadlines_;  // of the threads blocked now
  std::size_t sleepers_locked() const;
  std::vector<Duration> sleeps_;
  std::size_t completed_waits_ = 0;
  std::mutex advance_mutex_;  // one advancing thread at a time, hooks in order
  std::vector<std::function<void(TimePoint)>> hooks_;
  bool stopping_ = false;
  std::thread ticker_;
};

}  // namespace murmurscope::os::audio
